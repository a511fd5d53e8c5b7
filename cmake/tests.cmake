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
  # One variable only: a ";" inside ENVIRONMENT would split the property list.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} ENVIRONMENT "ZX_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

zx_test_suite(unit unit)
zx_test_suite(integration integration)
