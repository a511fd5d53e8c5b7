#pragma once
// The application menu on the GTK application: its actions, accelerators and handler. Main thread only.
#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_profile.hpp"

namespace zx::shell {

// The application menu as data ("Fichier" then "Affichage"), the per-window zoom steps and the labels of
// extra windows.
struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  std::string accelerator;  // GTK accelerator syntax, empty for none
};

struct Submenu {
  std::string text;
  std::vector<MenuItem> items;
};

std::vector<Submenu> app_menu_model(const AppProfile& profile);

// The zoom level (percent) after a zoom id: "zoom_plus" +10 up to 300, "zoom_moins" -10 down to 50,
// "zoom_normal" 100; other ids leave it.
std::uint32_t next_zoom_level(std::uint32_t current, std::string_view id);

// "fenetre-{n}" with the next number of `counter` (which starts at 2) not taken by an existing window.
std::string next_extra_window_label(std::atomic<std::uint32_t>& counter,
                                    const std::function<bool(std::string_view)>& label_exists);

class Application;

class AppMenu {
 public:
  AppMenu(Application& app, const AppProfile& profile);
  // Sets the menu bar and its actions on the application.
  void install();
  // One click on a menu item (also the zoom ids, which no item carries).
  void handle(std::string_view id);

 private:
  void go_through_history(GtkWindow* window, bool page_that_way, const char* script);
  void zoom(GtkWindow* window, std::string_view id);

  Application& app_;
  AppProfile profile_;
  std::map<std::string, std::uint32_t> zoom_levels_;  // by window label; absent means 100
  std::atomic<std::uint32_t> extra_window_counter_{2};
};

// The window a menu command acts on: the first focused window, else "main", else any, else none.
GtkWindow* target_window(GtkApplication* app);

}  // namespace zx::shell
