#pragma once
// The outbox queue. An item moves through these states:
//
//   (new) --enqueue, delay > 0--> undo_wait --claim, delay over--> pending --claim, due--> sending
//   (new) --enqueue, no delay--> pending                           sending --mark sent--> sent (final)
//   any --failure: permanent, or the fifth attempt--> failed;  any --other failure--> pending, due later
//   failed / pending / undo_wait --retry--> pending, due now, attempts 0
//   failed / pending / undo_wait --cancel--> cancelled (final), the content back as a draft
//   sending --stopped before the message's end went out--> pending, due as before
//   sending, found when the state opens --recover--> failed ("statut inconnu": never resent by itself)
//     when the message's end may have gone out, else pending, due as before
//
// One sender claims due items one at a time; the claim is one transaction, so two claims never answer
// the same item. Every function holds the database's lock for its run (see accounts.hpp). The forms
// taking `now` let the caller own the clock; the others read it once at their start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/address_entry.hpp"
#include "mail/records/attachment_dto.hpp"
#include "mail/records/draft_dto.hpp"
#include "mail/records/outbox_item_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// What the send command queues, the built message already in the blob store.
struct OutboxMessage {
  std::string account_id;
  std::optional<std::string> draft_id;  // stored as given, not looked up
  std::string message_id_hdr;
  std::vector<AddressEntry> to;
  std::vector<AddressEntry> cc;
  std::vector<AddressEntry> bcc;
  std::string subject;
  std::string body_html;
  std::string body_text;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::vector<AttachmentDto> attachments;
  std::string raw_rfc5322_relpath;
};

// Text of an item whose send was cut off by the end of the process once its end was going out: it may
// or may not have left, most often it has, so the user checks before sending it again.
inline constexpr std::string_view kInterruptedSendText =
    "Statut d'envoi inconnu : l'application s'est arretee pendant l'envoi, et le destinataire a peut-etre "
    "deja recu ce message. Verifiez le dossier Envoyes ou aupres du destinataire avant de le relancer.";

// The same note as an earlier build wrote it; `recover_interrupted_sends` reads either.
inline constexpr std::string_view kEarlierInterruptedSendText =
    "Statut d'envoi inconnu : l'application s'est arretee pendant l'envoi. Relancez ou annulez ce message.";

// Whether a store failure is SQLite's report of a full disk.
bool is_disk_full_failure(std::string_view store_error);

// Seconds until the next attempt after a retried failure, by the item's attempts before that failure:
// 15, 60, 300, 900, then 1800.
std::int64_t outbox_retry_delay_secs(std::int64_t attempts_before_failure);

// Queues the message: "undo_wait" until now + delay when the delay is above 0, else "pending" now.
StoreResult<OutboxItemDto> enqueue_outbox(const MailDb& db, const OutboxMessage& message,
                                          std::uint32_t undo_delay_secs);
StoreResult<OutboxItemDto> enqueue_outbox(const MailDb& db, const OutboxMessage& message,
                                          std::uint32_t undo_delay_secs, std::int64_t now);

// Promotes every "undo_wait" item whose delay is over, then marks "sending" and answers the due
// "pending" item with the earliest `next_retry_at`, then `created_at`; none when nothing is due.
StoreResult<std::optional<OutboxItemDto>> claim_due_outbox(const MailDb& db, std::int64_t now);

// Records that the server now holds a copy of the sent item in its sent folder.
StoreResult<void> mark_outbox_appended_to_sent(const MailDb& db, std::string_view id);
// Notes on a "sent" item why the server holds no copy of it in its sent folder; any other item is left.
StoreResult<void> note_sent_copy_missing(const MailDb& db, std::string_view id, std::string_view why_fr);
StoreResult<void> mark_outbox_sent(const MailDb& db, std::string_view id, bool appended_to_sent);
StoreResult<void> mark_outbox_sent(const MailDb& db, std::string_view id, bool appended_to_sent,
                                   std::int64_t now);
// The item "sent", and its Sent copy written down in the account's waiting changes (not held: on its
// way), in one transaction, so that no end of the program between the server's acceptance and the
// copy's APPEND leaves a sent message whose copy nothing files. Answers the copy's place in the order.
StoreResult<std::int64_t> mark_outbox_sent_copy_waiting(const MailDb& db, std::string_view id,
                                                        std::string_view account_id);

// Counts the failed attempt. Permanent, or the last allowed attempt: "failed"; otherwise "pending"
// and due at `next_retry_at`. Answers the item as stored.
StoreResult<OutboxItemDto> record_send_failure(const MailDb& db, std::string_view id, bool permanent,
                                               std::int64_t next_retry_at, std::string_view error_fr);
StoreResult<OutboxItemDto> record_send_failure(const MailDb& db, std::string_view id, bool permanent,
                                               std::int64_t next_retry_at, std::string_view error_fr,
                                               std::int64_t now);

// A "failed", "pending" or "undo_wait" item becomes due now with its attempts counted from 0.
StoreResult<void> retry_outbox_item(const MailDb& db, std::string_view id);
StoreResult<void> retry_outbox_item(const MailDb& db, std::string_view id, std::int64_t now);

// Withdraws an item that has not started sending and restores its content as a draft (into its own
// draft when it has one, compose mode "new"), both in one transaction. Answers the draft.
StoreResult<DraftDto> cancel_outbox_item(const MailDb& db, std::string_view id);
StoreResult<DraftDto> cancel_outbox_item(const MailDb& db, std::string_view id, std::int64_t now);

// Notes on a "sending" item that the end of its message is going out: from here, a send cut off by
// the end of the process may have delivered it. The note is `kInterruptedSendText`, which the item
// shows only once `recover_interrupted_sends` finds it so; read while "sending", it has no text.
StoreResult<void> note_outbox_message_ending(const MailDb& db, std::string_view id);

// A "sending" item whose send was stopped before its message's end went out: "pending" again, due as
// before, its attempts unchanged, as the server took nothing.
StoreResult<void> requeue_stopped_send(const MailDb& db, std::string_view id);

// Items left "sending" by a process that ended during a send: those whose message's end may have gone
// out (noted in this build's words or an earlier one's) become "failed" with `kInterruptedSendText`,
// for the user to retry or cancel; the others are
// "pending" again, due as before. Call once when the state opens, before the sender starts. Answers
// the number of items changed.
StoreResult<std::int64_t> recover_interrupted_sends(const MailDb& db);
StoreResult<std::int64_t> recover_interrupted_sends(const MailDb& db, std::int64_t now);

StoreResult<std::optional<OutboxItemDto>> get_outbox_item(const MailDb& db, std::string_view id);

// Items not yet "sent" nor "cancelled", newest first.
StoreResult<std::vector<OutboxItemDto>> list_outbox(const MailDb& db);

// Reads the 23 columns of an item; an unreadable JSON list reads as empty, and a "sending" item's note
// that its message's end went out as no text.
OutboxItemDto map_outbox_row(core::RowReader& row);

}  // namespace zx::mail
