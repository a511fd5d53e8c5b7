/*
 * Shows one notification through libnotify, initialising the library when a call finds it not
 * ready and giving up silently if that fails.
 */
#include "shell/desktop_notifier.hpp"

#include <libnotify/notify.h>

namespace zx::shell {

void show_desktop_notification(std::string_view app_name, const std::string& title, const std::string& body) {
  if (!notify_is_initted() && !notify_init(std::string(app_name).c_str())) return;
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (notification == nullptr) return;
  GError* error = nullptr;
  notify_notification_show(notification, &error);  // a failure is of no consequence
  // The error is still null after a success, which g_clear_error accepts.
  g_clear_error(&error);
  g_object_unref(notification);
}

}  // namespace zx::shell
