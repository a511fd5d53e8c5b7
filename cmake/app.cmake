# The desktop program: the shell (the only GUI code) around the engine.
if(NOT ZX_ENGINE_ONLY)
  file(GLOB_RECURSE ZX_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/*.cpp)
  # The shell is a library so that its tests link the same code the program runs.
  add_library(zx_shell STATIC ${ZX_SHELL_SOURCES})
  # Its own include root beside the engine's layers, like theirs showing only its own folder.
  file(REMOVE ${PROJECT_BINARY_DIR}/layers/shell/shell)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/layers/shell)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/shell ${PROJECT_BINARY_DIR}/layers/shell/shell SYMBOLIC)
  target_include_directories(zx_shell PUBLIC ${PROJECT_BINARY_DIR}/layers/shell)
  target_compile_options(zx_shell PRIVATE ${ZX_WARNINGS})
  target_link_libraries(zx_shell PUBLIC zx_engine)
  add_executable(zerbanix-mail ${PROJECT_SOURCE_DIR}/src/main.cpp)
  target_compile_options(zerbanix-mail PRIVATE ${ZX_WARNINGS})
  target_link_libraries(zerbanix-mail PRIVATE zx_shell)
  # GUI libraries and build steps of the shell: one file per concern in cmake/shell/.
  file(GLOB ZX_SHELL_CMAKE CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/shell/*.cmake)
  foreach(part IN LISTS ZX_SHELL_CMAKE)
    include(${part})
  endforeach()
endif()
