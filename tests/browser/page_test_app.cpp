// The program the page tests drive: the shipped program's start-up, with WebDriver automation of its
// main window allowed. It is built with the tests and never installed.
#include <cstdio>
#include <cstdlib>

#include "shell/run.hpp"

int main(int argc, char** argv) {
  const char* proxy = std::getenv("ZX_PAGE_TEST_PROXY");
  // A test that needs a file from a file dialog names it here: the dialogs answer it without showing.
  const char* dialog_answer = std::getenv("ZX_PAGE_TEST_DIALOG_ANSWER");
  const int code = zx::shell::run(argc, argv,
                                  {.allow_automation = true,
                                   .test_proxy_url = proxy != nullptr ? proxy : "",
                                   .test_dialog_answer = dialog_answer != nullptr ? dialog_answer : ""});
  std::fflush(nullptr);
  std::_Exit(code);
}
