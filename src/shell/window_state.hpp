#pragma once
// Window geometry kept across runs: size, position and maximized state of each window label, in
// ".window-state.json" of the application's configuration folder, written atomically.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zx::shell {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry>;

// The configuration folder joined with the identifier, and the file in it.
std::filesystem::path window_state_file(std::string_view identifier);

// Entries that cannot be read are left out; a missing or damaged file gives no entries.
WindowStates parse_window_states(std::string_view json_text);
std::string write_window_states(const WindowStates& states);

WindowStates load_window_states(const std::filesystem::path& file);
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace zx::shell
