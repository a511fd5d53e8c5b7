/*
 * Converts window geometry to and from JSON text and keeps a map of it, by window label, in step
 * with GTK. The keeper reads the file once, when it is built; attach applies a saved entry and
 * connects three handlers. Move, resize and state events change only the map in memory, and a
 * delete event or a call of save writes it out whole. The handlers hold the keeper as a raw
 * pointer, so it must outlive the windows it follows.
 */
#include "shell/window_state.hpp"

#include <glib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/fs_safe.hpp"
#include "shell/main_window.hpp"

namespace zx::shell {

namespace {

constexpr int kMinSide = 1;
constexpr int kMaxSide = 100'000;

// All or nothing: one missing field, or a width of 10.5, drops the whole entry, while unknown keys
// are ignored.
std::optional<WindowGeometry> read_geometry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  WindowGeometry geometry;
  for (auto [key, field] : {std::pair{"x", &geometry.x}, std::pair{"y", &geometry.y},
                            std::pair{"width", &geometry.width}, std::pair{"height", &geometry.height}}) {
    const auto value = entry.find(key);
    if (value == entry.end() || !value->is_number_integer()) return std::nullopt;
    // Read wide so that the range is checked before the narrowing to int: 3000000000 is refused
    // here, not wrapped.
    const auto number = value->get<long long>();
    // The bound serves x and y too, which may be negative. A width of -5 therefore passes here and
    // is refused by the minimum below.
    if (number < -kMaxSide || number > kMaxSide) return std::nullopt;
    *field = static_cast<int>(number);
  }
  const auto maximized = entry.find("maximized");
  if (maximized == entry.end() || !maximized->is_boolean()) return std::nullopt;
  geometry.maximized = maximized->get<bool>();
  if (geometry.width < kMinSide || geometry.height < kMinSide) return std::nullopt;
  return geometry;
}

}  // namespace

std::filesystem::path window_state_file(std::string_view identifier) {
  return std::filesystem::path(g_get_user_config_dir()) / std::string(identifier) / ".window-state.json";
}

WindowStates parse_window_states(std::string_view json_text) {
  WindowStates states;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // takes the same way out as an array would.
  const nlohmann::json root = nlohmann::json::parse(json_text, nullptr, false);
  if (!root.is_object()) return states;
  for (const auto& [label, entry] : root.items()) {
    if (std::optional<WindowGeometry> geometry = read_geometry(entry)) states[label] = *geometry;
  }
  return states;
}

std::string write_window_states(const WindowStates& states) {
  // The ordered type keeps the fields as listed below; the labels come sorted from the map, so
  // equal states give equal text.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, geometry] : states) {
    root[label] = {{"x", geometry.x},
                   {"y", geometry.y},
                   {"width", geometry.width},
                   {"height", geometry.height},
                   {"maximized", geometry.maximized}};
  }
  return root.dump();
}

WindowStates load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_window_states(text.str());
}

bool save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  std::error_code error;
  // A folder that already exists is no error, so the first save and later ones take the same path.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return false;
  return core::write_file_atomic(file, write_window_states(states)).has_value();
}

// states_ is loaded from file_, not from the moved-out parameter, so file_ must stay declared
// before states_.
WindowStateKeeper::WindowStateKeeper(std::filesystem::path file)
    : file_(std::move(file)), states_(load_window_states(file_)) {}

void WindowStateKeeper::attach(GtkWindow* window, const std::string& label) {
  // Looked up with find so that an unknown label adds no entry and its window keeps its own size.
  if (const auto saved = states_.find(label); saved != states_.end()) {
    const WindowGeometry& geometry = saved->second;
    gtk_window_resize(window, geometry.width, geometry.height);
    gtk_window_move(window, geometry.x, geometry.y);
    // Maximized last, so that the size and position set above are the ones to return to.
    if (geometry.maximized) gtk_window_maximize(window);
  }
  followed_a_window_ = true;
  g_signal_connect(window, "configure-event", G_CALLBACK(&WindowStateKeeper::on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(&WindowStateKeeper::on_window_state), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(&WindowStateKeeper::on_delete), this);
}

void WindowStateKeeper::save() const {
  if (!followed_a_window_) return;  // what it read at its start is nothing of its own
  save_window_states(file_, states_);
}

gboolean WindowStateKeeper::on_configure(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto& keeper = *static_cast<WindowStateKeeper*>(self);
  GtkWindow* window = GTK_WINDOW(widget);
  // The first event of a new label creates its entry here, all zeros until filled.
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
  // The event carries the full new state, so a change of focus alone computes the same value
  // again.
  geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean WindowStateKeeper::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<const WindowStateKeeper*>(self)->save();
  // FALSE lets the close go on; TRUE would keep the window open.
  return FALSE;
}

}  // namespace zx::shell
