# The desktop program: the shell (the only GUI code) around the engine.
if(NOT ZX_ENGINE_ONLY)
  file(GLOB_RECURSE ZX_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/*.cpp)
  add_executable(zerbanix-mail ${PROJECT_SOURCE_DIR}/src/main.cpp ${ZX_SHELL_SOURCES})
  target_compile_options(zerbanix-mail PRIVATE ${ZX_WARNINGS})
  target_link_libraries(zerbanix-mail PRIVATE zx_engine)
  # GUI libraries and build steps of the shell: one file per concern in cmake/shell/.
  file(GLOB ZX_SHELL_CMAKE CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/shell/*.cmake)
  foreach(part IN LISTS ZX_SHELL_CMAKE)
    include(${part})
  endforeach()
endif()
