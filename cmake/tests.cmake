# Test executables, one per label. Test support (fixtures, fake peers) is shared.
file(GLOB_RECURSE ZX_TEST_SUPPORT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
add_library(zx_test_support STATIC ${ZX_TEST_SUPPORT} ${PROJECT_SOURCE_DIR}/tests/support/empty.cpp)
target_include_directories(zx_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(zx_test_support PUBLIC zx_engine GTest::gtest GTest::gmock)
target_compile_options(zx_test_support PRIVATE ${ZX_WARNINGS})

function(zx_test_suite label folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target zx_${label}_tests)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${ZX_WARNINGS})
  target_link_libraries(${target} PRIVATE zx_test_support GTest::gtest_main)
  if(ZX_SANITIZE)
    zx_test_shards(${target} ${label} "-${ZX_WAITING_FILTER}")
    if(label STREQUAL "integration")
      zx_discover_tests(${target} ${label} TEST_FILTER "${ZX_WAITING_FILTER}")
    endif()
  else()
    zx_discover_tests(${target} ${label})
  endif()
endfunction()

# Every case one test of its own.
function(zx_discover_tests target label)
  # One variable only: a ";" inside ENVIRONMENT would split the property list.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${ARGN}
    PROPERTIES LABELS ${label} PROCESSORS ${ZX_TEST_SLOTS_PER_CORE}
               ENVIRONMENT "ZX_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# Under the sanitizers a test process's start and end cost seconds of the processor (every global is
# registered, and scanned for leaks at the end), far more than a unit case's own work: there the cases
# that do not wait run in a few processes, each a shard of the binary's cases passing `filter`. A shard
# prints each case as it runs, and the name of the one that failed.
set(ZX_SANITIZED_SHARDS 8)
function(zx_test_shards target label filter)
  math(EXPR last "${ZX_SANITIZED_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(name ${target}.shard_${shard}_of_${ZX_SANITIZED_SHARDS})
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT 1800
      ENVIRONMENT "ZX_BUILD_DIR=${PROJECT_BINARY_DIR};GTEST_FILTER=${filter};GTEST_TOTAL_SHARDS=${ZX_SANITIZED_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

zx_test_suite(unit unit)
zx_test_suite(integration integration)

# The layering: every include of the engine points down cmake/layers.cmake, and the build refuses an
# include of a layer above (a store file including the kernel) while it takes one below.
add_test(NAME layers.includes_point_down
  COMMAND ${CMAKE_COMMAND} -DZX_SOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/check-layers.cmake)
set_tests_properties(layers.includes_point_down PROPERTIES LABELS unit)
foreach(probe upward downward)
  add_library(zx_layering_${probe} OBJECT EXCLUDE_FROM_ALL)
  target_link_libraries(zx_layering_${probe} PRIVATE zx_store)
  add_test(NAME layers.${probe}_include
    COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target zx_layering_${probe})
  # Both run the build tool in this build folder, which takes one run at a time.
  set_tests_properties(layers.${probe}_include PROPERTIES LABELS unit RESOURCE_LOCK build_folder)
endforeach()
target_sources(zx_layering_upward PRIVATE ${PROJECT_SOURCE_DIR}/tests/layering/store_includes_kernel.cpp)
target_sources(zx_layering_downward PRIVATE ${PROJECT_SOURCE_DIR}/tests/layering/store_includes_records.cpp)
set_tests_properties(layers.upward_include PROPERTIES
  PASS_REGULAR_EXPRESSION "mail/state/mail_state.hpp: No such file or directory")
# The IMAP room's three layers: the wire does not see the player, nor the player the passes.
foreach(probe IN ITEMS "wire_includes_changes;imap;mail/changes/change_player.hpp"
                       "changes_includes_sync;changes;mail/sync/account_sync.hpp")
  list(GET probe 0 name)
  list(GET probe 1 layer)
  list(GET probe 2 header)
  add_library(zx_layering_${name} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/layering/${name}.cpp)
  target_link_libraries(zx_layering_${name} PRIVATE zx_${layer})
  add_test(NAME layers.${name} COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target zx_layering_${name})
  set_tests_properties(layers.${name} PROPERTIES LABELS unit RESOURCE_LOCK build_folder
    PASS_REGULAR_EXPRESSION "${header}: No such file or directory")
endforeach()

# `make run` waits only for the program (cmake/check-program-build.cmake).
if(TARGET zerbanix-mail AND CMAKE_GENERATOR STREQUAL "Ninja")
  add_test(NAME build.run_builds_the_program_alone
    COMMAND ${CMAKE_COMMAND} -DZX_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DZX_BUILD_DIR=${PROJECT_BINARY_DIR}
            -DZX_NINJA=${CMAKE_MAKE_PROGRAM} -P ${PROJECT_SOURCE_DIR}/cmake/check-program-build.cmake)
  set_tests_properties(build.run_builds_the_program_alone PROPERTIES LABELS unit)
endif()
