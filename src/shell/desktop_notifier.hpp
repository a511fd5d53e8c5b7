#pragma once
// Desktop notifications (libnotify): a title and a body, no icon, sound or action of our own. Without a
// notification service the notification is dropped. Main thread only.
#include <string>
#include <string_view>

namespace zx::shell {

void show_desktop_notification(std::string_view app_name, const std::string& title, const std::string& body);

}  // namespace zx::shell
