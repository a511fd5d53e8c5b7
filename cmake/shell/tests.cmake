# The shell's tests: its pure parts (label unit), and the real windows on a private virtual display and
# session bus (label gui, each test process wrapped by scripts/with-display).
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
file(GLOB_RECURSE ZX_SHELL_TEST_SUPPORT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/shell/support/*.cpp)
add_library(zx_shell_test_support STATIC ${ZX_SHELL_TEST_SUPPORT})
target_include_directories(zx_shell_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(zx_shell_test_support PRIVATE ${ZX_WARNINGS})
target_link_libraries(zx_shell_test_support PUBLIC zx_shell zx_test_support PkgConfig::BROTLIENC)

function(zx_shell_test_suite label folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/shell/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target zx_shell_${folder}_tests)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${ZX_WARNINGS})
  target_link_libraries(${target} PRIVATE zx_shell_test_support GTest::gtest_main)
  if(label STREQUAL "gui")
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/with-display)
    add_dependencies(${target} zerbanix-mail)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${label} PROCESSORS ${ZX_TEST_SLOTS_PER_CORE}
               ENVIRONMENT "ZX_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

zx_shell_test_suite(unit unit)
zx_shell_test_suite(gui gui)
# The launcher page's test reads the page as the build writes it with a loopback host; the notifications'
# test talks to the page tests' notification server.
if(TARGET zx_shell_gui_tests)
  add_dependencies(zx_shell_gui_tests zx_test_launcher_page zx-fake-notification-server)
endif()
