#pragma once
// The application menu on the GTK application: its actions, accelerators and handler. Main thread only.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "shell/app_profile.hpp"

namespace zx::shell {

class Application;

class AppMenu {
 public:
  AppMenu(Application& app, const AppProfile& profile);
  // Sets the menu bar and its actions on the application.
  void install();
  // One click on a menu item (also the zoom ids, which no item carries).
  void handle(std::string_view id);

 private:
  void zoom(GtkWindow* window, std::string_view id);

  Application& app_;
  AppProfile profile_;
  std::map<std::string, std::uint32_t> zoom_levels_;  // by window label; absent means 100
  std::atomic<std::uint32_t> extra_window_counter_{2};
};

// The window a menu command acts on: the first focused window, else "main", else any, else none.
GtkWindow* target_window(GtkApplication* app);

}  // namespace zx::shell
