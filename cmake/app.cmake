# The desktop program: the shell (the only GUI code) around the engine.
if(NOT ZX_ENGINE_ONLY)
  file(GLOB_RECURSE ZX_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/*.cpp)
  add_executable(zerbanix-mail ${PROJECT_SOURCE_DIR}/src/main.cpp ${ZX_SHELL_SOURCES})
  target_compile_options(zerbanix-mail PRIVATE ${ZX_WARNINGS})
  target_link_libraries(zerbanix-mail PRIVATE zx_engine)
endif()
