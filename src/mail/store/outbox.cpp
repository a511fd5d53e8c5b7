/*
 * Keeps the queue of outgoing messages in the outbox table and moves each row through its
 * statuses. An enqueued message starts as undo_wait or pending, a claim turns a due one into
 * sending, and the outcome makes it sent, pending again for another attempt, or failed. A user can
 * retry an item or cancel it, which hands its content back as a draft. The text in last_error_fr
 * also carries state: a fixed note on a sending row tells the recovery at start whether the item
 * may go back into the queue. Work on the database runs inside with_mail_db, and changes that must
 * stand or fall together share a transaction. The helpers ending in _locked expect the caller to
 * be inside with_mail_db already.
 */
#include "mail/store/outbox.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>

#include "core/clock.hpp"
#include "core/uuid.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/store/drafts.hpp"
#include "mail/store/row_columns.hpp"
#include "mail/store/journal/journal_changes.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// One list of columns serves both the SELECT text and the reading of rows, so the two agree on
// order. It stands before kOutboxColumns because globals of one source file are initialised in
// order of definition, and that string is built from it.
const std::vector<Column<OutboxItemDto>> kOutboxItemColumns = field_columns(kOutboxItemFields);
const std::string kOutboxColumns = column_list<OutboxItemDto>(kOutboxItemColumns);

// Adds without wrapping when a positive b passes the top of the range: the largest value minus 5,
// plus 10, gives the largest value. The one caller passes an unsigned delay, so b is never
// negative there.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : sum;
  return sum;
}

// An unknown id is an empty optional, not an error; callers that need the row must test both
// levels.
StoreResult<std::optional<OutboxItemDto>> get_outbox_item_locked(Connection& connection,
                                                                 std::string_view id) {
  return query_row(connection, fmt::format("SELECT {} FROM outbox WHERE id = ?1", kOutboxColumns),
                   map_outbox_row, id);
}

// The item after a committed change, read under the same hold of the lock.
StoreResult<OutboxItemDto> read_back(Connection& connection, std::string_view id,
                                     std::string_view missing_text) {
  auto item = get_outbox_item_locked(connection, id);
  if (!item) return std::unexpected(item.error());
  // An UPDATE that matches no row still succeeds, so for a caller that does not look at the count
  // of changed rows, this is where an unknown id becomes an error.
  if (!*item) return std::unexpected(std::string(missing_text));
  return std::move(**item);
}

// Chooses the item to send next and marks it sending. It needs the caller's transaction, since the
// choice and the mark must not be separated. An item enqueued at 1000 with a delay of 10 is due at
// 1010: a call at 1009 leaves it in undo_wait, a call at 1010 promotes it and may choose it at
// once.
StoreResult<std::optional<std::string>> pick_due_item(Connection& connection, std::int64_t now) {
  if (auto promoted = execute(connection,
                              "UPDATE outbox SET status = 'pending', updated_at = ?1"
                              " WHERE status = 'undo_wait' AND next_retry_at <= ?1",
                              now);
      !promoted) {
    return std::unexpected(promoted.error());
  }
  // The item due longest goes first, and the older one when two fell due in the same second. A
  // retry date still ahead keeps a pending item out.
  auto id = query_row(
      connection,
      "SELECT id FROM outbox WHERE status = 'pending' AND next_retry_at <= ?1"
      " ORDER BY next_retry_at ASC, created_at ASC LIMIT 1",
      [](core::RowReader& row) { return row.text(0); }, now);
  if (!id) return std::unexpected(id.error());
  if (*id) {
    auto marked =
        execute(connection, "UPDATE outbox SET status = 'sending', updated_at = ?2 WHERE id = ?1", **id, now);
    if (!marked) return std::unexpected(marked.error());
  }
  return std::move(*id);
}

// Clearing last_error_fr also removes the interrupted-send note and the text of earlier failed
// attempts. The current status is not tested, and an id that matches no row still counts as
// success.
StoreResult<void> mark_sent_locked(Connection& connection, std::string_view id, bool appended_to_sent,
                                   std::int64_t now) {
  auto changed = execute(connection,
                         "UPDATE outbox SET status = 'sent', appended_to_sent = ?2, sent_at = ?3,"
                         " last_error_fr = NULL, updated_at = ?3 WHERE id = ?1",
                         id, appended_to_sent, now);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

// Builds the draft a cancelled item returns to. It takes the item's draft_id, so the restored
// content goes back under the identity the item was enqueued with.
DraftFields draft_of(const OutboxItemDto& item) {
  DraftFields fields;
  fields.id = item.draft_id;
  fields.account_id = item.account_id;
  fields.compose_mode = "new";
  copy_message_content(item, fields);
  // A reply given back keeps its place in the thread when it is sent again.
  fields.in_reply_to = item.in_reply_to;
  fields.references = item.references;
  return fields;
}

}  // namespace

// Recognises the failure by its text alone, so the match holds only while the store passes on
// SQLite's generic message unchanged, with nothing added before or after it.
bool is_disk_full_failure(std::string_view store_error) {
  return store_error == sqlite3_errstr(SQLITE_FULL);
}

// The argument counts the failures before the present one: 0 gives 15 seconds, 1 gives 60, 3 gives
// 900, and 4 or more gives 1800. Both ends are tested before the array is indexed; a further delay
// in the table means moving the upper test too.
std::int64_t outbox_retry_delay_secs(std::int64_t attempts_before_failure) {
  constexpr std::int64_t kDelays[] = {15, 60, 300, 900};
  if (attempts_before_failure < 0) return kDelays[0];
  if (attempts_before_failure >= 4) return 1800;
  return kDelays[attempts_before_failure];
}

// The note that a message's end went out is the sender's own bookkeeping while it waits for the
// server's reply: an item being sent reads as being sent, without it. Only the recovery at start
// leaves it on an item, then "failed", for the user to see.
OutboxItemDto map_outbox_row(core::RowReader& row) {
  OutboxItemDto item = read_columns<OutboxItemDto>(row, kOutboxItemColumns);
  // Only the returned copy loses the note. The column keeps it, and recover_interrupted_sends
  // reads it there in SQL.
  if (item.status == "sending" && item.last_error_fr == kInterruptedSendText) item.last_error_fr.reset();
  return item;
}

StoreResult<OutboxItemDto> enqueue_outbox(const MailDb& db, const OutboxMessage& message,
                                          std::uint32_t undo_delay_secs) {
  return enqueue_outbox(db, message, undo_delay_secs, core::now_unix());
}

StoreResult<OutboxItemDto> enqueue_outbox(const MailDb& db, const OutboxMessage& m,
                                          std::uint32_t undo_delay_secs, std::int64_t now) {
  const std::string id = core::uuid_v7();
  // With a delay of 10 at time 1000 the row is undo_wait and due at 1010; with 0 it is pending and
  // due at 1000, so the next claim can take it.
  const std::string_view status = undo_delay_secs > 0 ? "undo_wait" : "pending";
  const std::int64_t due = saturating_add(now, undo_delay_secs);
  return with_mail_db(db, [&](Connection& c) -> StoreResult<OutboxItemDto> {
    // The literals in VALUES are attempts 0, max_attempts 5 and appended_to_sent 0. The last
    // parameter fills both created_at and updated_at.
    auto inserted = execute(
        c,
        "INSERT INTO outbox (id, account_id, draft_id, message_id_hdr, to_json, cc_json, bcc_json, subject,"
        " body_html, body_text, in_reply_to, references_json, attachments_json, raw_rfc5322_relpath, status,"
        " attempts, max_attempts, next_retry_at, appended_to_sent, created_at, updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, 0, 5, ?16, 0, ?17, ?17)",
        id, m.account_id, m.draft_id, m.message_id_hdr, write_address_list_json(m.to),
        write_address_list_json(m.cc), write_address_list_json(m.bcc), m.subject, m.body_html, m.body_text,
        m.in_reply_to, write_string_list_json(m.references), write_attachment_list_json(m.attachments),
        m.raw_rfc5322_relpath, status, due, now);
    if (!inserted) return std::unexpected(inserted.error());
    return read_back(c, id, "Element Outbox introuvable apres insertion");
  });
}

// Answers the item to send, now marked sending, or nothing when none is due. As the status has
// changed, a later claim cannot hand out the same item.
StoreResult<std::optional<OutboxItemDto>> claim_due_outbox(const MailDb& db, std::int64_t now) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::optional<OutboxItemDto>> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    auto id = pick_due_item(c, now);
    if (!id) return std::unexpected(id.error());
    // Committed even when nothing was chosen, and before the item is handed out, so that the
    // sending mark is already stored when the caller starts to send.
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    if (!*id) return std::nullopt;
    return get_outbox_item_locked(c, **id);
  });
}

StoreResult<void> mark_outbox_sent(const MailDb& db, std::string_view id, bool appended_to_sent) {
  return mark_outbox_sent(db, id, appended_to_sent, core::now_unix());
}

StoreResult<void> mark_outbox_sent(const MailDb& db, std::string_view id, bool appended_to_sent,
                                   std::int64_t now) {
  return with_mail_db(db, [&](Connection& c) { return mark_sent_locked(c, id, appended_to_sent, now); });
}

// Marks the item sent and records that its copy still has to be filed, in one transaction: a sent
// row never lacks its journal entry because the second write failed. The entry points back to the
// outbox row through its target, and the answer is the entry's sequence number.
StoreResult<std::int64_t> mark_outbox_sent_copy_waiting(const MailDb& db, std::string_view id,
                                                        std::string_view account_id) {
  WaitingServerChange copy;
  copy.account_id = std::string(account_id);
  copy.kind = std::string(kWaitingSentCopy);
  copy.target = std::string(id);
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::int64_t> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    // The flag is false because the copy is not filed yet; mark_outbox_appended_to_sent can set it
    // later.
    if (auto marked = mark_sent_locked(c, id, false, core::now_unix()); !marked)
      return std::unexpected(marked.error());
    auto seq = save_waiting_server_change_locked(c, copy);
    if (!seq) return std::unexpected(seq.error());
    // On its way, never held (the store holds what is written while the credentials stand refused): a
    // kill before its filing leaves it to the next start, which lists its sent message by it.
    if (auto on_its_way = execute(c, "UPDATE journal_changes SET held = 0 WHERE seq = ?1", *seq);
        !on_its_way)
      return std::unexpected(on_its_way.error());
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return *seq;
  });
}

StoreResult<void> mark_outbox_appended_to_sent(const MailDb& db, std::string_view id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // Status and sent_at stay as they are, so the recorded time remains that of the sending, not
    // of the filing.
    auto changed = execute(c, "UPDATE outbox SET appended_to_sent = 1, updated_at = ?2 WHERE id = ?1", id,
                           core::now_unix());
    if (!changed) return std::unexpected(changed.error());
    return {};
  });
}

// Leaves the reason on an item that stays sent: the missing copy must not put a delivered message
// back in the queue. An item in another status is left alone, and the call still succeeds.
StoreResult<void> note_sent_copy_missing(const MailDb& db, std::string_view id, std::string_view why_fr) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto changed =
        execute(c, "UPDATE outbox SET last_error_fr = ?2, updated_at = ?3 WHERE id = ?1 AND status = 'sent'",
                id, why_fr, core::now_unix());
    if (!changed) return std::unexpected(changed.error());
    return {};
  });
}

StoreResult<OutboxItemDto> record_send_failure(const MailDb& db, std::string_view id, bool permanent,
                                               std::int64_t next_retry_at, std::string_view error_fr) {
  return record_send_failure(db, id, permanent, next_retry_at, error_fr, core::now_unix());
}

// A permanent failure ends in failed at once and ignores next_retry_at. Otherwise the item waits
// for that date until its attempts run out. In both cases the new text replaces the
// interrupted-send note, if there was one.
StoreResult<OutboxItemDto> record_send_failure(const MailDb& db, std::string_view id, bool permanent,
                                               std::int64_t next_retry_at, std::string_view error_fr,
                                               std::int64_t now) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<OutboxItemDto> {
    auto changed = permanent
                       ? execute(c,
                                 "UPDATE outbox SET status = 'failed', attempts = attempts + 1,"
                                 " last_error_fr = ?2, updated_at = ?3 WHERE id = ?1",
                                 id, error_fr, now)
                       : execute(c,
                                 "UPDATE outbox SET attempts = attempts + 1,"
                                 " status = CASE WHEN attempts + 1 >= max_attempts THEN 'failed'"
                                 " ELSE 'pending' END,"
                                 " next_retry_at = ?2, last_error_fr = ?3, updated_at = ?4 WHERE id = ?1",
                                 id, next_retry_at, error_fr, now);
    if (!changed) return std::unexpected(changed.error());
    return read_back(c, id, "Element Outbox introuvable");
  });
}

StoreResult<void> retry_outbox_item(const MailDb& db, std::string_view id) {
  return retry_outbox_item(db, id, core::now_unix());
}

// Makes the item due now with a full set of attempts; for one in undo_wait this ends the delay
// early. Items being sent, sent or cancelled are refused, as a retry could deliver them twice or
// revive a withdrawn one.
StoreResult<void> retry_outbox_item(const MailDb& db, std::string_view id, std::int64_t now) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto changed = execute(c,
                           "UPDATE outbox SET status = 'pending', attempts = 0, next_retry_at = ?2,"
                           " last_error_fr = NULL, updated_at = ?2"
                           " WHERE id = ?1 AND status IN ('failed', 'pending', 'undo_wait')",
                           id, now);
    if (!changed) return std::unexpected(changed.error());
    // No row changed means either an unknown id or a status outside the list; the caller gets the
    // same text for both.
    if (*changed == 0) return std::unexpected(std::string("Message non relancable dans la file d'envoi."));
    return {};
  });
}

StoreResult<DraftDto> cancel_outbox_item(const MailDb& db, std::string_view id) {
  return cancel_outbox_item(db, id, core::now_unix());
}

StoreResult<DraftDto> cancel_outbox_item(const MailDb& db, std::string_view id, std::int64_t now) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<DraftDto> {
    auto item = get_outbox_item_locked(c, id);
    if (!item) return std::unexpected(item.error());
    if (!*item) return std::unexpected(std::string("Envoi introuvable dans la boite d'envoi."));
    // Tested first to give the user the precise reason. The status list in the UPDATE below still
    // decides whether the item is withdrawn.
    if ((*item)->status == "sent" || (*item)->status == "sending") {
      return std::unexpected(std::string("Trop tard : ce message est deja en cours d'envoi ou envoye."));
    }
    // The item is withdrawn and its content restored together, so the message never ends up only in
    // a hidden "cancelled" row.
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    auto changed = execute(c,
                           "UPDATE outbox SET status = 'cancelled', updated_at = ?2"
                           " WHERE id = ?1 AND status IN ('undo_wait', 'pending', 'failed')",
                           id, now);
    if (!changed) return std::unexpected(changed.error());
    // An item already cancelled passes the earlier test and stops here, so a second cancel does
    // not write its old content over the draft again.
    if (*changed == 0) return std::unexpected(std::string("Impossible d'annuler cet envoi (deja transmis)."));
    auto draft = upsert_draft_locked(c, draft_of(**item), now);
    // Returning before the commit leaves the cancellation unstored, so the item keeps its place
    // when its draft cannot be written.
    if (!draft) return draft;
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return draft;
  });
}

// The note is the very text the item shows once found interrupted; a claimed item never carries it
// otherwise, as a retry clears the text and every failure writes its own.
StoreResult<void> note_outbox_message_ending(const MailDb& db, std::string_view id) {
  // The note decides what recover_interrupted_sends does with a row left in sending: with it the
  // item becomes failed, without it pending. The status test keeps a late call from marking an
  // item that has already moved on.
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto changed = execute(c,
                           "UPDATE outbox SET last_error_fr = ?2, updated_at = ?3"
                           " WHERE id = ?1 AND status = 'sending'",
                           id, kInterruptedSendText, core::now_unix());
    if (!changed) return std::unexpected(changed.error());
    return {};
  });
}

// Puts a claimed item back without counting an attempt. Its due date is untouched and has already
// passed, so a following claim can take it again.
StoreResult<void> requeue_stopped_send(const MailDb& db, std::string_view id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // NULLIF clears the text only when it is the interrupted-send note and keeps the reason of an
    // earlier failure. A note left behind would survive the next claim, and a recovery would then
    // take the item for one whose end had gone out.
    auto changed = execute(c,
                           "UPDATE outbox SET status = 'pending',"
                           " last_error_fr = NULLIF(last_error_fr, ?2), updated_at = ?3"
                           " WHERE id = ?1 AND status = 'sending'",
                           id, kInterruptedSendText, core::now_unix());
    if (!changed) return std::unexpected(changed.error());
    return {};
  });
}

StoreResult<std::int64_t> recover_interrupted_sends(const MailDb& db) {
  return recover_interrupted_sends(db, core::now_unix());
}

// Meant for the start, before any claim: it takes every sending row as interrupted, including one
// whose sending is really under way. Answers how many rows it changed.
StoreResult<std::int64_t> recover_interrupted_sends(const MailDb& db, std::int64_t now) {
  // A data folder left by an earlier build holds that build's wording of the note: it is the same
  // note, and an item carrying it may have been delivered, so it never goes back into the queue.
  return with_mail_db(db, [&](Connection& c) {
    // Both CASE expressions read the old text, so an earlier wording gives failed and is also
    // rewritten to the present one. A NULL text matches neither note and falls to ELSE: the item
    // becomes pending, with its past due date unchanged.
    return execute(
        c,
        "UPDATE outbox SET status = CASE WHEN last_error_fr IN (?1, ?3) THEN 'failed' ELSE 'pending' END,"
        " last_error_fr = CASE WHEN last_error_fr = ?3 THEN ?1 ELSE last_error_fr END,"
        " updated_at = ?2 WHERE status = 'sending'",
        kInterruptedSendText, now, kEarlierInterruptedSendText);
  });
}

StoreResult<std::optional<OutboxItemDto>> get_outbox_item(const MailDb& db, std::string_view id) {
  return with_mail_db(db, [&](Connection& c) { return get_outbox_item_locked(c, id); });
}

// Newest first by creation. Sent and cancelled rows stay in the table and can still be read by id
// through get_outbox_item.
StoreResult<std::vector<OutboxItemDto>> list_outbox(const MailDb& db) {
  // The statuses named, not "neither sent nor cancelled": SQLite then finds them through the status index
  // instead of reading every sent message, which the table keeps, with its body, by the thousand.
  return with_mail_db(db, [&](Connection& c) {
    return query_rows(c,
                      fmt::format("SELECT {} FROM outbox WHERE status IN ('undo_wait', 'pending', 'sending',"
                                  " 'failed') ORDER BY created_at DESC",
                                  kOutboxColumns),
                      map_outbox_row);
  });
}

}  // namespace zx::mail
