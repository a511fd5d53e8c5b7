/*
 * Starts GTK for in-process GUI tests by way of check_web_runtime, with a one-argument command
 * line.
 */
#include "shell/support/gtk_setup.hpp"

#include "shell/web_runtime.hpp"

namespace zx::shell::testing {

char** test_argv() {
  // Static, so the pointers stay valid after the return.
  static char name[] = "zx-gui-test";
  static char* argv[] = {name, nullptr};
  return argv;
}

bool start_gtk() {
  int argc = 1;
  char** argv = test_argv();
  return check_web_runtime(argc, argv).has_value();
}

}  // namespace zx::shell::testing
