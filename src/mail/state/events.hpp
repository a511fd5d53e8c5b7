#pragma once
// The "mail:" events the pages listen to, with their payloads. Payloads built here are values in
// memory with their keys in byte order; a record sent whole (the compose request) keeps its writer's
// order. Emit failures are dropped except where a function answers them.
//
// Any thread. No lock of their own; the counting steps take the database lock for one store call.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/mailto_request.hpp"
#include "mail/records/outbox_item_dto.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

inline constexpr std::string_view kEventSyncStatus = "mail:sync-status";
inline constexpr std::string_view kEventSyncState = "mail:sync-state";
inline constexpr std::string_view kEventFolderCounts = "mail:folder-counts";
inline constexpr std::string_view kEventOutboxUpdated = "mail:outbox-updated";
inline constexpr std::string_view kEventMailtoOpen = "mail:mailto-open";
inline constexpr std::string_view kEventNewMessages = "mail:new-messages";
inline constexpr std::string_view kEventMessagesChanged = "mail:messages-changed";
inline constexpr std::string_view kEventTraySyncRequest = "mail:tray-sync-request";
inline constexpr std::string_view kEventOauthResult = "mail:oauth-result";

// {account_id, error_fr, last_sync_at, status}, sent as "mail:sync-status" and then, unchanged, as
// "mail:sync-state". Status words: "syncing", "connected", "offline", "reauth_required".
void emit_sync_status(AppHandle& app, std::string_view account_id, std::string_view status,
                      std::optional<std::string> error_fr, std::optional<std::int64_t> last_sync_at);

// Recounts every folder of `db` (the database the caller's work changed), shows the unified unread
// total in the tray and sends {unified_unread} as "mail:folder-counts". A failed recount counts 0.
void emit_folder_counts(AppHandle& app, const MailDb& db);
void emit_unread_total(AppHandle& app, std::uint64_t unified_unread);

// {item, pending_count} as "mail:outbox-updated": the outbox item (members sorted) or null, and the
// number of items of `db`'s outbox that are neither sent nor cancelled (0 when it cannot be read).
void emit_outbox_updated(AppHandle& app, const MailDb& db, const std::optional<OutboxItemDto>& item);
void emit_outbox_payload(AppHandle& app, const std::optional<OutboxItemDto>& item,
                         std::uint64_t pending_count);

// The compose request as "mail:mailto-open". The error is the shell's text.
std::expected<void, std::string> emit_mailto_open(AppHandle& app, const MailtoRequestDto& request);
// The same for a request already written by its record writer.
std::expected<void, std::string> emit_mailto_open(AppHandle& app, const core::json::Ordered& request);

// Opens the composer for a mailto: link: parses it, brings the main window forward and sends the
// request. An unreadable link answers the parser's French text and neither shows the window nor
// sends anything; an emit failure answers the shell's text. Any thread, the main one included.
std::expected<void, std::string> handle_mailto_link(AppHandle& app, std::string_view url);

// {account_id, count, folder_id, latest_message_ids} as "mail:new-messages".
void emit_new_messages(AppHandle& app, std::string_view account_id, std::string_view folder_id,
                       std::uint64_t count, const std::vector<std::string>& latest_message_ids);

// {account_id} as "mail:messages-changed": a synchronisation pass stored, moved or removed messages of
// the account that no "mail:new-messages" announced, so that the lists that show them are read again.
void emit_messages_changed(AppHandle& app, std::string_view account_id);

// {source: "tray"} as "mail:tray-sync-request".
void emit_tray_sync_request(AppHandle& app);

// {account_id, email, ok: true} or {error_fr, ok: false} as "mail:oauth-result".
void emit_oauth_success(AppHandle& app, std::string_view account_id, std::string_view email);
void emit_oauth_failure(AppHandle& app, std::string_view error_fr);

// The unread phrase, the tray tooltip and the new-mail notification. Pure texts, so the shell's tray,
// the synchronisation and the zx-ipc harness all show the same words.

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
// "(Sans objet)" for blanks); several: "Zerbanix Mail" and "{n} nouveaux messages reçus".
std::optional<NotificationText> new_mail_notification(std::uint64_t count, std::string_view sender,
                                                      std::string_view subject);

// Shows the notification above, if any, through the shell; a failure is dropped.
void notify_new_mail(AppHandle& app, std::uint64_t count, std::string_view sender, std::string_view subject);

}  // namespace zx::mail
