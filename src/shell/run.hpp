#pragma once
#include <string>

#include "shell/application.hpp"

namespace zx::shell {

// The start-up sequence: the runtime check, the application context on its own thread, then the event
// loop. Answers the process exit code: 0, 1 after a reported start-up failure, 101 when the context or
// the setup hook failed.
// `allow_automation` is set only by the page-test program built with the tests (see automation.hpp); the
// shipped program never sets it.
struct RunOptions {
  bool allow_automation = false;
  std::string test_proxy_url;  // with automation only: the page tests' recording proxy
  // With automation only: the path every file dialog answers at once, in place of a user's choice.
  std::string test_dialog_answer;
};

int run(int argc, char** argv, RunOptions options = {});

// The mail engine behind the shell's setup hook: the state on the data folder, the tray, the command
// dispatcher and the engine's handle on the GUI.
SetupHooks mail_setup_hooks();

}  // namespace zx::shell
