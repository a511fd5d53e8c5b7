#include "shell/tray_icon.hpp"

#include <memory>

#include "core/text.hpp"
#include "mail/state/events.hpp"
#include "shell/notification_markup.hpp"

namespace zx::shell {

namespace {

constexpr const char* kItemIdKey = "zx-tray-item";

void on_item(GtkMenuItem* item, gpointer data) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id != nullptr) (*static_cast<TrayIcon::Handler*>(data))(id);
}

}  // namespace

// GtkStatusIcon is deprecated in GTK 3 but is the one tray that needs no extra service and has a
// tooltip and left clicks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

TrayIcon::TrayIcon(std::uint64_t unread_total, Handler handler)
    : handler_(std::move(handler)),
      icon_(gtk_status_icon_new_from_icon_name("mail-unread")),
      menu_(gtk_menu_new()) {
  g_object_ref_sink(menu_);
  add_item("Ouvrir Zerbanix Mail", "tray_open");
  add_item("Nouveau message", "tray_compose");
  add_item("Synchroniser maintenant", "tray_sync");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
  unread_item_ = add_item("", "tray_unread");
  gtk_widget_set_sensitive(unread_item_, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
  add_item("Quitter Zerbanix Mail", "tray_quit");
  gtk_widget_show_all(menu_);
  gtk_status_icon_set_name(icon_, "zerbanix-mail-tray");
  g_signal_connect(icon_, "activate", G_CALLBACK(&TrayIcon::on_activate), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(&TrayIcon::on_popup), this);
  set_unread_total(unread_total);
}

TrayIcon::~TrayIcon() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  g_object_unref(icon_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

GtkWidget* TrayIcon::add_item(const char* text, const char* id) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_object_set_data(G_OBJECT(item), kItemIdKey, const_cast<char*>(id));
  g_signal_connect(item, "activate", G_CALLBACK(&on_item), &handler_);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  return item;
}

void TrayIcon::set_unread_total(std::uint64_t unread_total) {
  gtk_status_icon_set_tooltip_text(icon_, mail::tray_tooltip_text(unread_total).c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(unread_item_), mail::unread_count_text(unread_total).c_str());
}

std::string TrayIcon::tooltip() const {
  gchar* text = gtk_status_icon_get_tooltip_text(icon_);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

std::string TrayIcon::unread_line() const {
  return gtk_menu_item_get_label(GTK_MENU_ITEM(unread_item_));
}

// "activate" is the primary button released on the icon; the menu opens only on the secondary one.
void TrayIcon::on_activate(GtkStatusIcon*, gpointer self) {
  static_cast<TrayIcon*>(self)->handler_("click");
}

void TrayIcon::on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
  gtk_menu_popup(GTK_MENU(static_cast<TrayIcon*>(self)->menu_), nullptr, nullptr,
                 gtk_status_icon_position_menu, icon, button, time);
}

G_GNUC_END_IGNORE_DEPRECATIONS

namespace {

// The notification specification's Notify, with no reply awaited: the server's answer (the notification's
// number) is of no use here, and a server that never gives it holds nothing.
void send_notification(GDBusConnection* bus, const std::string& app_name, const std::string& title,
                       const std::string& body) {
  const gchar* no_actions[] = {nullptr};
  GVariant* no_hints = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susss^as@a{sv}i)", app_name.c_str(), 0U, "", title.c_str(),
                                       body.c_str(), no_actions, no_hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace

void show_desktop_notification(std::string_view app_name, const std::string& title, const std::string& body) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;  // no session bus, so no notification server either
  std::shared_ptr<GDBusConnection> held(bus, &g_object_unref);
  // The body comes from outside (a message's subject): a server that may draw it as markup (one that
  // said so, or has not said yet) gets it with "&", "<" and ">" escaped, so that none of its tags or links
  // is drawn as if it were ours. Only one that said it draws none shows it as it is. The title is plain
  // text to every server.
  when_notification_markup_known(bus, [held, app = std::string(app_name), title, body](bool may_draw_markup) {
    send_notification(held.get(), app, title,
                      may_draw_markup ? core::html_escaped(body, core::HtmlContext::Text) : body);
  });
}

}  // namespace zx::shell
