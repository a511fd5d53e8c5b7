#pragma once
// The unread phrase, the tray tooltip and the new-mail notification. Pure texts, so the shell's tray,
// the synchronisation and the zx-ipc harness all show the same words.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/state/app_handle.hpp"

namespace zx::mail {

// 0: "Aucun message non lu"; 1: "1 message non lu"; n: "n messages non lus".
std::string unread_count_text(std::uint64_t unread_total);

// 0: "Zerbanix Mail"; n: "Zerbanix Mail (" + unread_count_text(n) + ")".
std::string tray_tooltip_text(std::uint64_t unread_total);

struct NotificationText {
  std::string title;
  std::string body;
  bool operator==(const NotificationText&) const = default;
};

// None for 0 messages; one message: its trimmed sender and subject (with "Nouveau message" and
// "(Sans objet)" for blanks); several: "Zerbanix Mail" and "{n} nouveaux messages recus".
std::optional<NotificationText> new_mail_notification(std::uint64_t count, std::string_view sender,
                                                      std::string_view subject);

// Shows the notification above, if any, through the shell; a failure is dropped.
void notify_new_mail(AppHandle& app, std::uint64_t count, std::string_view sender, std::string_view subject);

}  // namespace zx::mail
