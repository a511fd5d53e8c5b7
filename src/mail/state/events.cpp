/*
 * Turns mail state changes into JSON events for the pages, and words the tray tooltip and the
 * new-mail notification. Most emitters build a key-sorted value and pass it to one helper that
 * drops failures; the mailto path writes its record directly and returns them. The two emitters
 * that read the database reduce it to a number, then call a sibling that takes the number.
 */
#include "mail/state/events.hpp"

#include "core/text.hpp"
#include "mail/content/mailto.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/outbox.hpp"

namespace zx::mail {

namespace {

using Value = nlohmann::json;  // members sorted by key

// The result is discarded here, so an event sent through this helper can be lost without its
// caller knowing.
void emit_value(AppHandle& app, std::string_view name, const Value& payload) {
  (void)app.emit(name, core::json::write_compact(payload));
}

// Keeps the key in the payload with an explicit null, rather than leaving it out.
template <class T>
Value or_null(const std::optional<T>& value) {
  return value ? Value(*value) : Value(nullptr);
}

}  // namespace

void emit_sync_status(AppHandle& app, std::string_view account_id, std::string_view status,
                      std::optional<std::string> error_fr, std::optional<std::int64_t> last_sync_at) {
  const Value payload = {{"account_id", account_id},
                         {"status", status},
                         {"error_fr", or_null(error_fr)},
                         {"last_sync_at", or_null(last_sync_at)}};
  emit_value(app, kEventSyncStatus, payload);
  emit_value(app, kEventSyncState, payload);
}

void emit_folder_counts(AppHandle& app, const MailDb& db) {
  // The sign is checked before the cast: a total of -1 would otherwise become 18446744073709551615
  // unread messages.
  auto total = recount_folders(db, std::nullopt);
  emit_unread_total(app, total && *total > 0 ? static_cast<std::uint64_t>(*total) : 0);
}

void emit_unread_total(AppHandle& app, std::uint64_t unified_unread) {
  // The tooltip is set before the event goes out, so it is current even when the emit fails.
  app.update_tray_tooltip(unified_unread);
  emit_value(app, kEventFolderCounts, Value{{"unified_unread", unified_unread}});
}

void emit_outbox_updated(AppHandle& app, const MailDb& db, const std::optional<OutboxItemDto>& item) {
  // The whole list is read only for its size; a failed read looks the same to the page as an empty
  // outbox.
  auto items = list_outbox(db);
  emit_outbox_payload(app, item, items ? items->size() : 0);
}

void emit_outbox_payload(AppHandle& app, const std::optional<OutboxItemDto>& item,
                         std::uint64_t pending_count) {
  emit_value(app, kEventOutboxUpdated,
             Value{{"item", item ? serialize_outbox_item_value(*item) : Value(nullptr)},
                   {"pending_count", pending_count}});
}

std::expected<void, std::string> emit_mailto_open(AppHandle& app, const MailtoRequestDto& request) {
  return emit_mailto_open(app, serialize_mailto_request(request));
}

// Does not go through emit_value: its sorted value type would lose the record's key order, and the
// emit error would be dropped.
std::expected<void, std::string> emit_mailto_open(AppHandle& app, const core::json::Ordered& request) {
  return app.emit(kEventMailtoOpen, core::json::write_compact(request));
}

std::expected<void, std::string> handle_mailto_link(AppHandle& app, std::string_view url) {
  auto request = parse_mailto(url);
  if (!request) return std::unexpected(mailto_error_text(request.error()));
  // Parsing comes first so that a bad link leaves the window alone. Once past this line the window
  // has been asked to show, even if the emit below then fails.
  app.show_main_window();
  return emit_mailto_open(app, *request);
}

void emit_new_messages(AppHandle& app, std::string_view account_id, std::string_view folder_id,
                       std::uint64_t count, const std::vector<std::string>& latest_message_ids) {
  // The count is sent as given and is not compared with the number of ids; an empty list goes out
  // as [].
  emit_value(app, kEventNewMessages,
             Value{{"account_id", account_id},
                   {"folder_id", folder_id},
                   {"count", count},
                   {"latest_message_ids", latest_message_ids}});
}

void emit_messages_changed(AppHandle& app, std::string_view account_id) {
  emit_value(app, kEventMessagesChanged, Value{{"account_id", account_id}});
}

void emit_tray_sync_request(AppHandle& app) {
  emit_value(app, kEventTraySyncRequest, Value{{"source", "tray"}});
}

// Success and failure share one event name, so a listener has to look at `ok` before reading the
// other members.
void emit_oauth_success(AppHandle& app, std::string_view account_id, std::string_view email) {
  emit_value(app, kEventOauthResult, Value{{"ok", true}, {"account_id", account_id}, {"email", email}});
}

void emit_oauth_failure(AppHandle& app, std::string_view error_fr) {
  emit_value(app, kEventOauthResult, Value{{"ok", false}, {"error_fr", error_fr}});
}

std::string unread_count_text(std::uint64_t unread_total) {
  if (unread_total == 0) return "Aucun message non lu";
  if (unread_total == 1) return "1 message non lu";
  return std::to_string(unread_total) + " messages non lus";
}

// Zero is answered before the phrase is built, so the tooltip never says "Aucun message non lu"; 3
// gives "Zerbanix Mail (3 messages non lus)".
std::string tray_tooltip_text(std::uint64_t unread_total) {
  if (unread_total == 0) return "Zerbanix Mail";
  return "Zerbanix Mail (" + unread_count_text(unread_total) + ")";
}

std::optional<NotificationText> new_mail_notification(std::uint64_t count, std::string_view sender,
                                                      std::string_view subject) {
  if (count == 0) return std::nullopt;
  // From two messages on, sender and subject are ignored.
  if (count >= 2)
    return NotificationText{"Zerbanix Mail", std::to_string(count) + " nouveaux messages reçus"};
  // These are views into the caller's text, copied into strings before returning. A sender of only
  // spaces trims to empty and takes the fallback title.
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
