# `make run` builds the program alone: no test, benchmark or fuzzer is compiled on the way, so a new
# user waits only for what starts. Reads the command `make run` would give the build tool and the
# commands that tool would run for it from scratch.
# Run as: cmake -DZX_SOURCE_DIR=... -DZX_BUILD_DIR=... -DZX_NINJA=... -P check-program-build.cmake
execute_process(COMMAND make --no-print-directory -n -C ${ZX_SOURCE_DIR} run BUILD=${ZX_BUILD_DIR}
  OUTPUT_VARIABLE recipe RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make -n run failed: ${recipe}")
endif()
if(NOT recipe MATCHES "cmake --build [^\n]* --target ([^\n]+)")
  message(FATAL_ERROR "make run builds every target:\n${recipe}")
endif()
separate_arguments(targets UNIX_COMMAND "${CMAKE_MATCH_1}")
execute_process(COMMAND ${ZX_NINJA} -C ${ZX_BUILD_DIR} -t commands ${targets}
  OUTPUT_VARIABLE commands RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ninja knows no target ${targets}")
endif()
if(NOT commands MATCHES "-o zerbanix-mail ")
  message(FATAL_ERROR "make run does not link the program (targets: ${targets})")
endif()
string(REGEX MATCHALL " -c [^ \n]*/(tests|bench|fuzz)/[^ \n]*\\.cpp" strays "${commands}")
if(strays)
  list(REMOVE_DUPLICATES strays)
  message(FATAL_ERROR "make run compiles what only tests, benchmarks or fuzzers need:\n${strays}")
endif()
