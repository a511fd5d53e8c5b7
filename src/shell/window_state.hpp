#pragma once
// Window geometry kept across runs: size, position and maximized state of each window label, in
// ".window-state.json" of the application's configuration folder, written atomically.
#include <gtk/gtk.h>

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

// Restores each window's saved size, position and maximized state when it is built, follows its changes,
// and writes them back when a window closes and when the application ends. A program that ends before
// its first window (a copy refused at start-up) writes nothing: the file stays as the copy that had
// windows wrote it, maybe since this one read it. Main thread only.
class WindowStateKeeper {
 public:
  explicit WindowStateKeeper(std::filesystem::path file);
  // Before the window is shown: applies the saved geometry of `label`, then follows the window.
  void attach(GtkWindow* window, const std::string& label);
  void save() const;

 private:
  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

  std::filesystem::path file_;
  WindowStates states_;
  bool followed_a_window_ = false;
};

}  // namespace zx::shell
