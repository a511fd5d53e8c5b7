#pragma once
// Restores each window's saved size, position and maximized state when it is built, follows its changes,
// and writes them back when a window closes and when the application ends. Main thread only.
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "shell/window_state.hpp"

namespace zx::shell {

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
};

}  // namespace zx::shell
