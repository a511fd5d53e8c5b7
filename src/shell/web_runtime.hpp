#pragma once
// The start-up check of the web-view runtime: WebKitGTK's run-time version, and whether GTK can open a
// display to show it on.
#include <optional>
#include <string>

namespace zx::shell {

// Initialises GTK. The version text, or none when no display can be opened or no version answers.
std::optional<std::string> check_web_runtime(int& argc, char**& argv);

}  // namespace zx::shell
