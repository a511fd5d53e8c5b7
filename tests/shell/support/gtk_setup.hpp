#pragma once
// GTK for in-process GUI tests: initialised once, on the display the test runs on.

namespace zx::shell::testing {

// True when GTK could open the display and the web-view runtime answers.
bool start_gtk();

// argv for Application::run.
char** test_argv();

}  // namespace zx::shell::testing
