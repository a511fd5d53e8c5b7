# The page tests (label browser): the real program, built as zx-page-test-app with WebDriver automation
# allowed, driven through WebKitWebDriver by the Python tests of tests/browser/, each on a private
# virtual display and session bus. `make screenshots` uses the same program.
add_executable(zx-page-test-app ${PROJECT_SOURCE_DIR}/tests/browser/page_test_app.cpp)
target_compile_options(zx-page-test-app PRIVATE ${ZX_WARNINGS})
target_link_libraries(zx-page-test-app PRIVATE zx_shell)

# The system's Python: Debian's Selenium and fontTools live there, not in another interpreter on PATH.
set(ZX_SYSTEM_PYTHON /usr/bin/python3)
file(GLOB ZX_BROWSER_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/browser/test_*.py)
foreach(test_file IN LISTS ZX_BROWSER_TESTS)
  get_filename_component(name ${test_file} NAME_WE)
  add_test(NAME browser.${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display ${ZX_SYSTEM_PYTHON} -m unittest -v ${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/browser)
  # One driver at a time: WebKitWebDriver picks the port its browser listens on, and two drivers
  # started together can pick the same one. Run one after the other, they are the longest line of the
  # suite: they start first (a high cost, which ctest follows where it has no times of its own yet).
  set_tests_properties(browser.${name} PROPERTIES LABELS browser TIMEOUT 300 RESOURCE_LOCK zx_webdriver
    COST 1000 ENVIRONMENT "ZX_BUILD_DIR=${PROJECT_BINARY_DIR}")
endforeach()
# The tests of the program's end start it again for every case, and the composer's cases are many: beside
# busy processes they take well over five minutes, while each of their waits tells a hang far sooner.
set_tests_properties(browser.test_composer browser.test_composer_at_the_end
  browser.test_composer_refused_at_the_end browser.test_last_keys_at_the_end PROPERTIES TIMEOUT 900)
add_dependencies(zx-page-test-app zx-ipc)

# The page tests' mail servers (a real Dovecot and an SMTP peer), run by the Python tests as a program.
add_executable(zx-mail-test-peers ${PROJECT_SOURCE_DIR}/tests/browser/mail_test_peers.cpp)
target_compile_options(zx-mail-test-peers PRIVATE ${ZX_WARNINGS})
target_link_libraries(zx-mail-test-peers PRIVATE zx_test_support)
add_dependencies(zx-page-test-app zx-mail-test-peers)

# The page tests' desktop notification server, which notes the notifications the program asks for.
pkg_check_modules(ZX_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(zx-fake-notification-server ${PROJECT_SOURCE_DIR}/tests/browser/fake_notification_server.cpp)
target_compile_options(zx-fake-notification-server PRIVATE ${ZX_WARNINGS})
target_link_libraries(zx-fake-notification-server PRIVATE PkgConfig::ZX_TEST_GIO)
add_dependencies(zx-page-test-app zx-fake-notification-server)

# The engine's sanitiser as a first pass of the hostile-HTML tool (tests/browser/hostile_html.py).
add_executable(zx-sanitise-cases ${PROJECT_SOURCE_DIR}/tests/browser/sanitise_cases.cpp)
target_compile_options(zx-sanitise-cases PRIVATE ${ZX_WARNINGS})
target_link_libraries(zx-sanitise-cases PRIVATE zx_content)
add_dependencies(zx-page-test-app zx-sanitise-cases)
