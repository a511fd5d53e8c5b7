/*
 * Builds the menu bar from a plain data model and carries out what its items ask. An item's id is
 * at once its action's name and the value handle() compares, so a click travels from the GTK
 * action through on_action to handle() as that id alone. Commands on a page act on the window
 * target_window picks at the time of the click, and those that leave the page go through the
 * application's leave_page. Zoom levels are remembered here by window label.
 */
#include "shell/app_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "shell/application.hpp"
#include "shell/main_window.hpp"
#include "shell/message_print.hpp"
#include "shell/page_origin.hpp"
#include "shell/startup_report.hpp"

namespace zx::shell {

// An id changed here must be changed in handle() too, or the item does nothing when clicked.
// Entries with an empty id split a submenu into sections.
std::vector<Submenu> app_menu_model(const AppProfile& profile) {
  return {
      Submenu{"Fichier",
              {
                  {"fenetre_nouvelle", "Nouvelle fenêtre", "<Control>n"},
                  {"nav_accueil", fmt::format("Accueil de {}", profile.product_name), "<Control><Shift>h"},
                  {"", "", ""},
                  {"nav_imprimer", "Imprimer\u2026", ""},
                  {"", "", ""},
                  {"app_quitter", "Quitter", "<Control>q"},
              }},
      Submenu{"Affichage",
              {
                  {"nav_precedent", "Page précédente", ""},
                  {"nav_suivant", "Page suivante", ""},
                  {"nav_recharger", "Recharger la page", ""},
              }},
  };
}

std::uint32_t next_zoom_level(std::uint32_t current, std::string_view id) {
  constexpr std::uint32_t kStep = 10;
  if (id == "zoom_plus") return std::min<std::uint32_t>(current + kStep, 300);
  // Compared before subtracting, as the level is unsigned: 55 gives 50, not 45, and a level under
  // 10 would otherwise wrap round to a huge one.
  if (id == "zoom_moins") return current <= 50 + kStep ? 50 : current - kStep;
  if (id == "zoom_normal") return 100;
  return current;
}

std::string next_extra_window_label(std::atomic<std::uint32_t>& counter,
                                    const std::function<bool(std::string_view)>& label_exists) {
  while (true) {
    // The number is used up even when its label is taken: with the counter at 2 and "fenetre-2"
    // open, the answer is "fenetre-3" and the next call starts at 4.
    std::string label = fmt::format("fenetre-{}", counter.fetch_add(1));
    if (!label_exists(label)) return label;
  }
}

namespace {

// One per action, freed with the signal connection. The menu is a bare pointer, so the AppMenu
// must outlive its actions.
struct ActionTarget {
  AppMenu* menu;
  std::string id;
};

void on_action(GSimpleAction*, GVariant*, gpointer data) {
  auto* target = static_cast<ActionTarget*>(data);
  target->menu->handle(target->id);
}

// Nothing waits for the script: its result and its errors are dropped.
void run_in_page(GtkWindow* window, const char* script) {
  webkit_web_view_evaluate_javascript(window_web_view(window), script, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace

GtkWindow* target_window(GtkApplication* app) {
  GList* windows = gtk_application_get_windows(app);
  for (GList* item = windows; item != nullptr; item = item->next) {
    // Windows without a label are passed over, here and in the last loop, even when one of them
    // has the focus.
    if (gtk_window_is_active(GTK_WINDOW(item->data)) && !window_label(GTK_WINDOW(item->data)).empty()) {
      return GTK_WINDOW(item->data);
    }
  }
  if (GtkWindow* main = find_window(app, kMainLabel)) return main;
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!window_label(GTK_WINDOW(item->data)).empty()) return GTK_WINDOW(item->data);
  }
  return nullptr;
}

AppMenu::AppMenu(Application& app, const AppProfile& profile) : app_(app), profile_(profile) {}

void AppMenu::install() {
  GtkApplication* gtk_app = app_.gtk_app();
  GMenu* bar = g_menu_new();
  for (const Submenu& submenu : app_menu_model(profile_)) {
    GMenu* items = g_menu_new();
    GMenu* section = g_menu_new();
    for (const MenuItem& item : submenu.items) {
      // A separator closes the current section and opens the next, so "Fichier" becomes sections
      // of two, one and one items. GTK draws the line between sections.
      if (item.id.empty()) {
        g_menu_append_section(items, nullptr, G_MENU_MODEL(section));
        // The menu holds its own reference once the section is appended; this drops ours.
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      GSimpleAction* action = g_simple_action_new(item.id.c_str(), nullptr);
      g_signal_connect_data(
          action, "activate", G_CALLBACK(&on_action), new ActionTarget{this, item.id},
          [](gpointer data, GClosure*) { delete static_cast<ActionTarget*>(data); }, GConnectFlags{});
      g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(action));
      g_object_unref(action);
      // The action is registered under its bare id, but menus and accelerators reach an
      // application's actions through the "app." prefix.
      const std::string detailed = "app." + item.id;
      g_menu_append(section, item.text.c_str(), detailed.c_str());
      if (!item.accelerator.empty()) {
        const char* accels[] = {item.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(gtk_app, detailed.c_str(), accels);
      }
    }
    // No separator follows the last items, so their section is still open when the loop ends.
    g_menu_append_section(items, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(bar, submenu.text.c_str(), G_MENU_MODEL(items));
    g_object_unref(items);
  }
  gtk_application_set_menubar(gtk_app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

// A new window and quitting come before the window lookup, as they must work with no window to act
// on. An id that matches nothing is ignored.
void AppMenu::handle(std::string_view id) {
  if (id == "fenetre_nouvelle") {
    const std::string label = next_extra_window_label(extra_window_counter_, [this](std::string_view taken) {
      return find_window(app_.gtk_app(), taken) != nullptr;
    });
    if (std::expected<GtkWindow*, std::string> window = app_.open_window(label); !window) {
      std::cerr << startup_failure_message(profile_.product_name, window.error()) << '\n';
    }
    return;
  }
  if (id == "app_quitter") return app_.quit();
  GtkWindow* window = target_window(app_.gtk_app());
  if (window == nullptr) return;
  WebKitWebView* view = window_web_view(window);
  if (id == "nav_accueil") {
    // The closure owns the URL string, so its characters are still there whenever leave_page runs
    // it.
    app_.leave_page(window,
                    [view, url = entry_url(profile_)] { webkit_web_view_load_uri(view, url.c_str()); });
  } else if (id == "nav_imprimer") {
    print_shown_message(window, app_.test_dialog_answer());
  } else if (id == "nav_precedent") {
    go_through_history(window, webkit_web_view_can_go_back(view), "window.history.back()");
  } else if (id == "nav_suivant") {
    go_through_history(window, webkit_web_view_can_go_forward(view), "window.history.forward()");
  } else if (id == "nav_recharger") {
    app_.leave_page(window, [view] { webkit_web_view_reload(view); });
  } else if (id == "zoom_plus" || id == "zoom_moins" || id == "zoom_normal") {
    zoom(window, id);
  }
}

// The history holds the page's own loads only (the reader's frame adds none); with nothing that way the
// item does nothing, and the page is not asked.
void AppMenu::go_through_history(GtkWindow* window, bool page_that_way, const char* script) {
  if (!page_that_way) return;
  app_.leave_page(window, [window, script] { run_in_page(window, script); });
}

void AppMenu::zoom(GtkWindow* window, std::string_view id) {
  const std::string label = window_label(window);
  const auto found = zoom_levels_.find(label);
  // A window not zoomed yet counts as 100, so its first "zoom_plus" stores 110.
  const std::uint32_t level = next_zoom_level(found != zoom_levels_.end() ? found->second : 100, id);
  zoom_levels_[label] = level;
  // WebKit takes a factor, not a percentage: 110 becomes 1.1. Dividing by an integer 100 would cut
  // it to 1.
  webkit_web_view_set_zoom_level(window_web_view(window), level / 100.0);
}

}  // namespace zx::shell
