/*
 * Turns unread and new-mail counts into the French phrases shown to the user. The tooltip wraps
 * the unread phrase when the count is not zero, and notify_new_mail hands the shell what
 * new_mail_notification composes, so nothing is shown when that answers none.
 */
#include "mail/state/tray_texts.hpp"

#include "core/text.hpp"

namespace zx::mail {

std::string unread_count_text(std::uint64_t unread_total) {
  if (unread_total == 0) return "Aucun message non lu";
  if (unread_total == 1) return "1 message non lu";
  return std::to_string(unread_total) + " messages non lus";
}

std::string tray_tooltip_text(std::uint64_t unread_total) {
  if (unread_total == 0) return "Zerbanix Mail";
  return "Zerbanix Mail (" + unread_count_text(unread_total) + ")";
}

std::optional<NotificationText> new_mail_notification(std::uint64_t count, std::string_view sender,
                                                      std::string_view subject) {
  if (count == 0) return std::nullopt;
  if (count >= 2)
    return NotificationText{"Zerbanix Mail", std::to_string(count) + " nouveaux messages recus"};
  // Blanks are trimmed before the emptiness tests, so a sender made only of spaces gets the
  // fallback title. Both views point into the caller's text, hence the copies into the answer.
  const std::string_view title = core::trim(sender);
  const std::string_view body = core::trim(subject);
  return NotificationText{title.empty() ? "Nouveau message" : std::string(title),
                          body.empty() ? "(Sans objet)" : std::string(body)};
}

void notify_new_mail(AppHandle& app, std::uint64_t count, std::string_view sender, std::string_view subject) {
  if (auto text = new_mail_notification(count, sender, subject)) {
    app.show_notification(std::move(text->title), std::move(text->body));
  }
}

}  // namespace zx::mail
