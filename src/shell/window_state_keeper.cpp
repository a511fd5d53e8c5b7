/*
 * Puts a window back where its label was last saved, then records its changes in a map that the
 * three signal handlers share through the keeper's pointer. Only closing a window or calling save
 * reaches the disk; the other handlers touch memory alone.
 */
#include "shell/window_state_keeper.hpp"

#include "shell/main_window.hpp"

namespace zx::shell {

// The load reads the member file_, which has to be initialized before states_.
WindowStateKeeper::WindowStateKeeper(std::filesystem::path file)
    : file_(std::move(file)), states_(load_window_states(file_)) {}

void WindowStateKeeper::attach(GtkWindow* window, const std::string& label) {
  if (const auto saved = states_.find(label); saved != states_.end()) {
    const WindowGeometry& geometry = saved->second;
    gtk_window_resize(window, geometry.width, geometry.height);
    gtk_window_move(window, geometry.x, geometry.y);
    // Comes after the resize and move, which set what the window returns to when unmaximized.
    if (geometry.maximized) gtk_window_maximize(window);
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(&WindowStateKeeper::on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(&WindowStateKeeper::on_window_state), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(&WindowStateKeeper::on_delete), this);
}

void WindowStateKeeper::save() const {
  // Writes every entry, so labels whose windows were not opened in this run keep theirs.
  save_window_states(file_, states_);
}

gboolean WindowStateKeeper::on_configure(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto& keeper = *static_cast<WindowStateKeeper*>(self);
  GtkWindow* window = GTK_WINDOW(widget);
  // A reference into the map: the calls below write straight into the stored entry.
  WindowGeometry& geometry = keeper.states_[window_label(window)];
  // A maximized window keeps the size and position it will return to.
  if (!gtk_window_is_maximized(window)) {
    gtk_window_get_size(window, &geometry.width, &geometry.height);
    gtk_window_get_position(window, &geometry.x, &geometry.y);
  }
  return FALSE;
}

gboolean WindowStateKeeper::on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
  auto& keeper = *static_cast<WindowStateKeeper*>(self);
  WindowGeometry& geometry = keeper.states_[window_label(GTK_WINDOW(widget))];
  geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean WindowStateKeeper::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // Saved while the window still exists; returning FALSE then lets GTK destroy it.
  static_cast<const WindowStateKeeper*>(self)->save();
  return FALSE;
}

}  // namespace zx::shell
