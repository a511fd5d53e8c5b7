// The program the page tests drive: the shipped program's start-up, with WebDriver automation of its
// main window allowed. It is built with the tests and never installed.
#include <cstdio>
#include <cstdlib>

#include "shell/run.hpp"

int main(int argc, char** argv) {
  const char* proxy = std::getenv("ZX_PAGE_TEST_PROXY");
  const int code =
      zx::shell::run(argc, argv, {.allow_automation = true, .test_proxy_url = proxy != nullptr ? proxy : ""});
  std::fflush(nullptr);
  std::_Exit(code);
}
