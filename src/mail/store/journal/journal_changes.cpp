/*
 * Keeps the journal of changes waiting to be played on the server: one row per change, plus one
 * row per message it concerns. The seq given at saving identifies a change from then on, and
 * reading by account follows it, oldest first. A change can be held, either from the moment it is
 * saved or later through the hold functions. Forgetting deletes the change and reports whether it
 * was held and whether it had a waiting text, which callers receive as counts. Sent copies share
 * the table but are left out of some questions and updates.
 */
#include "mail/store/journal/journal_changes.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "mail/store/journal/journal_rows.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// Writes to two tables, so it must run inside a transaction: a failure halfway would otherwise
// leave a change with part of its messages. The change starts held when the caller asks for it, or
// when its account is waiting for the user to sign in again.
StoreResult<std::int64_t> insert_change(Connection& c, const WaitingServerChange& change, std::int64_t now) {
  // Once per click: kept compiled, as the rows of its messages are.
  auto inserted = execute_cached(
      c,
      "INSERT INTO journal_changes (account_id, folder_id, kind, target, made_at, held) VALUES (?1, ?2, ?3,"
      " ?4, ?5, ?6 OR EXISTS (SELECT 1 FROM accounts WHERE id = ?1 AND sync_status = 'reauth_required'))",
      change.account_id, change.folder_id, change.kind, change.target, now, change.held);
  if (!inserted) return std::unexpected(inserted.error());
  // Has to be read before the message rows go in, as each insert replaces the connection's last
  // rowid.
  const std::int64_t seq = c.last_insert_rowid();
  auto statement = c.prepare_cached(
      "INSERT INTO journal_messages (change_seq, position, row_id, uid, uid_validity, message_id_hdr, known,"
      " placed_uid, target_uid_next) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!statement) return store_failure(statement.error());
  for (std::size_t i = 0; i < change.messages.size(); ++i) {
    const JournalMessage& m = change.messages[i];
    // SQLite refuses new bindings on a statement that has run and was not reset.
    statement->reset();
    statement->bind_all(seq, static_cast<std::int64_t>(i), m.row_id, static_cast<std::int64_t>(m.uid),
                        static_cast<std::int64_t>(m.uid_validity), m.message_id_hdr,
                        static_cast<std::int64_t>(m.known), static_cast<std::int64_t>(m.placed_uid),
                        static_cast<std::int64_t>(m.target_uid_next));
    if (auto done = statement->run(); !done) return store_failure(done.error());
  }
  return seq;
}

// Deleting with RETURNING gives the flags of the very row removed, in one statement. The pair is
// held first, then whether a waiting text was set; an empty optional means no change had this seq.
StoreResult<std::optional<std::pair<bool, bool>>> forget_one(Connection& c, std::int64_t seq) {
  return query_row(
      c, "DELETE FROM journal_changes WHERE seq = ?1 RETURNING held, waiting_fr IS NOT NULL",
      [](core::RowReader& row) {
        return std::pair{row.integer(0) != 0, row.integer(1) != 0};
      },
      seq);
}

}  // namespace

// Gives the stored position of message i. With positions {0, 3}, message 1 is at position 3; where
// positions has no entry, i itself is used, which is how insert_change numbers the messages.
JournalSpot spot_of(const WaitingServerChange& change, std::size_t i) {
  return {change.seq, i < change.positions.size() ? change.positions[i] : static_cast<std::int64_t>(i)};
}

// A move is stored either under kWaitingMove or under the word of the role it goes to. A new kind
// of move has to be added here to be recognised as one.
bool is_waiting_move(std::string_view kind) {
  return kind == kWaitingMove || kind == "archive" || kind == "trash" || kind == "junk" || kind == "inbox";
}

// For callers with no transaction open: the change and its messages are stored together or not at
// all.
StoreResult<std::int64_t> save_waiting_server_change(const MailDb& db, const WaitingServerChange& change) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::int64_t> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    auto seq = insert_change(c, change, core::now_unix());
    if (!seq) return std::unexpected(seq.error());
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return *seq;
  });
}

// Opens no transaction, so the caller must hold one. The journal entry is then committed together
// with the caller's own writes.
StoreResult<std::int64_t> save_waiting_server_change_locked(core::Connection& connection,
                                                            const WaitingServerChange& change) {
  return insert_change(connection, change, core::now_unix());
}

StoreResult<std::vector<WaitingServerChange>> waiting_server_changes(const MailDb& db,
                                                                     std::string_view account_id,
                                                                     std::optional<std::int64_t> most) {
  return with_mail_db(db, [&](Connection& c) {
    // SQLite reads a negative LIMIT as no limit, so -1 returns the whole journal of the account.
    return read_journal_changes(c, "account_id = ?1 ORDER BY seq LIMIT ?2", account_id, most.value_or(-1));
  });
}

StoreResult<std::vector<WaitingServerChange>> waiting_changes_of_kind(const MailDb& db,
                                                                      std::string_view account_id,
                                                                      std::string_view kind) {
  return with_mail_db(db, [&](Connection& c) {
    return read_journal_changes(c, "account_id = ?1 AND kind = ?2 ORDER BY seq", account_id, kind);
  });
}

// An unknown seq answers an empty optional, not an error.
StoreResult<std::optional<WaitingServerChange>> waiting_server_change(const MailDb& db, std::int64_t seq) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::optional<WaitingServerChange>> {
    auto changes = read_journal_changes(c, "seq = ?1", seq);
    if (!changes) return std::unexpected(changes.error());
    if (changes->empty()) return std::nullopt;
    return std::move(changes->front());
  });
}

// A Sent copy on its own does not count, so the answer can be false while the journal still has
// rows for the account. The value selected is irrelevant: finding a row is the answer.
StoreResult<bool> folder_changes_wait(const MailDb& db, std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto found = query_row(
        c, "SELECT 1 FROM journal_changes WHERE account_id = ?1 AND kind <> ?2 LIMIT 1",
        [](core::RowReader& row) { return row.integer(0); }, account_id, kWaitingSentCopy);
    if (!found) return std::unexpected(found.error());
    return found->has_value();
  });
}

// Turns false once the change is forgotten, so a caller working through a list read earlier can
// tell which entries still stand.
StoreResult<bool> server_change_waits(const MailDb& db, std::int64_t seq) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    // Asked for each change of a batch played: compiled once.
    auto statement = c.prepare_cached("SELECT 1 FROM journal_changes WHERE seq = ?1");
    if (!statement) return store_failure(statement.error());
    statement->bind_all(seq);
    auto found = core::first_row(*statement, [](core::RowReader& row) { return row.integer(0); });
    if (!found) return store_failure(found.error());
    return found->has_value();
  });
}

StoreResult<void> forget_waiting_server_change(const MailDb& db, std::int64_t seq) {
  // The span views the parameter itself, which outlives this call. A seq that is already gone
  // counts as success.
  auto forgotten = forget_waiting_server_changes(db, std::span(&seq, 1));
  if (!forgotten) return std::unexpected(forgotten.error());
  return {};
}

// Answers how many of the forgotten changes were held, not how many were deleted.
StoreResult<std::int64_t> forget_waiting_server_changes(const MailDb& db,
                                                        std::span<const std::int64_t> seqs) {
  auto forgotten = forget_played_server_changes(db, seqs);
  if (!forgotten) return std::unexpected(forgotten.error());
  return forgotten->held;
}

// All the deletions share one transaction, so a failure on one seq returns before the others are
// committed.
StoreResult<ForgottenServerChanges> forget_played_server_changes(const MailDb& db,
                                                                 std::span<const std::int64_t> seqs) {
  if (seqs.empty()) return ForgottenServerChanges{};
  return with_mail_db(db, [&](Connection& c) -> StoreResult<ForgottenServerChanges> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    ForgottenServerChanges forgotten;
    for (const std::int64_t seq : seqs) {
      auto was = forget_one(c, seq);
      if (!was) return std::unexpected(was.error());
      // The two counts are independent. If change 4 was held with a text, 5 was held without one
      // and 6 is already gone, held is 2 and told is 1. A seq given twice counts once, since its
      // second deletion finds no row.
      if (*was && (*was)->first) ++forgotten.held;
      if (*was && (*was)->second) ++forgotten.told;
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return forgotten;
  });
}

// Answers at most one line: the text of the oldest change that has one, followed by how many
// others have one too. Changes without a text are not counted.
StoreResult<std::vector<std::string>> server_changes_waiting_problems(const MailDb& db,
                                                                      std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::vector<std::string>> {
    // The inner count comes back on the same row as the oldest text, so both describe the same
    // state of the journal.
    auto oldest = query_row(
        c,
        "SELECT waiting_fr, (SELECT COUNT(*) FROM journal_changes WHERE account_id = ?1 AND"
        " waiting_fr IS NOT NULL) FROM journal_changes WHERE account_id = ?1 AND waiting_fr IS NOT NULL"
        " ORDER BY seq LIMIT 1",
        [](core::RowReader& row) {
          return std::pair{row.text(0), row.integer(1)};
        },
        account_id);
    if (!oldest) return std::unexpected(oldest.error());
    if (!*oldest) return std::vector<std::string>{};
    auto [text, count] = std::move(**oldest);
    // The count includes the change whose text is shown: 2 means one other, and 3 reads "2 autres
    // modifications en attente".
    if (count == 2) text += " ; 1 autre modification en attente";
    if (count > 2) text += fmt::format(" ; {} autres modifications en attente", count - 1);
    return std::vector<std::string>{std::move(text)};
  });
}

// A Sent copy is left as it is: its filing holds it once the item says why it is not filed, and one not
// held yet is one on its way, which a start must still find to list its sent message.
StoreResult<std::int64_t> hold_waiting_server_changes(const MailDb& db, std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::int64_t> {
    // Testing held = 0 makes the answer the number of changes newly held, so a repeated call with
    // nothing new answers 0.
    auto held =
        execute(c, "UPDATE journal_changes SET held = 1 WHERE account_id = ?1 AND held = 0 AND kind <> ?2",
                account_id, kWaitingSentCopy);
    if (!held) return std::unexpected(held.error());
    return *held;
  });
}

// Works on whichever kind the change is, Sent copies included. Holding a change twice, or one that
// is gone, is not an error.
StoreResult<void> hold_waiting_server_change(const MailDb& db, std::int64_t seq) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto held = execute(c, "UPDATE journal_changes SET held = 1 WHERE seq = ?1", seq);
    if (!held) return std::unexpected(held.error());
    return {};
  });
}

// Covers all accounts and all kinds, Sent copies included, and unlike the other hold functions
// also clears the retry state. The WHERE clause spares rows that are already held with no retry
// under way.
StoreResult<void> hold_every_waiting_server_change(const MailDb& db) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto held =
        execute(c,
                "UPDATE journal_changes SET held = 1, next_try_at = 0, tries = 0, waits_on = 0,"
                " first_tried_at = 0 WHERE held = 0 OR next_try_at <> 0 OR tries <> 0 OR waits_on <> 0");
    if (!held) return std::unexpected(held.error());
    return {};
  });
}

}  // namespace zx::mail
