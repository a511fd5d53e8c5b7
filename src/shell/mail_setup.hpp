#pragma once
// The mail engine behind the shell's setup hook: the state on the data folder, the tray, the command
// dispatcher and the engine's handle on the GUI.
#include "shell/application.hpp"

namespace zx::shell {

SetupHooks mail_setup_hooks();

}  // namespace zx::shell
