#pragma once
// The program's presence on the desktop outside its windows: the tray icon and the notifications.
//
// The tray icon "zerbanix-mail-tray": its menu, its tooltip and unread line, and its clicks. Behind this
// one interface the icon is a GtkStatusIcon; without a tray host it stays unseen and nothing fails.
// Main thread only.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zx::shell {

class TrayIcon {
 public:
  // Called with the item id ("tray_open", "tray_compose", "tray_sync", "tray_quit") or "click".
  using Handler = std::function<void(const std::string& id)>;

  TrayIcon(std::uint64_t unread_total, Handler handler);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The tooltip and the menu's unread line together, so the line never shows a stale count.
  void set_unread_total(std::uint64_t unread_total);
  std::string tooltip() const;
  std::string unread_line() const;

 private:
  static void on_activate(GtkStatusIcon*, gpointer self);
  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer self);
  GtkWidget* add_item(const char* text, const char* id);

  Handler handler_;
  GtkStatusIcon* icon_;
  GtkWidget* menu_;
  GtkWidget* unread_item_ = nullptr;
};

// Desktop notifications, sent to the session's notification server over D-Bus: a title and a body, no
// icon, sound or action of our own. Returns at once: the server is never waited for (a hung one would hold
// the windows), and the notification goes out once the server has said whether it draws markup, or
// escaped when it is slow to say (see notification_markup.hpp). Without a notification server the
// notification is dropped. Main thread only.
void show_desktop_notification(std::string_view app_name, const std::string& title, const std::string& body);

}  // namespace zx::shell
