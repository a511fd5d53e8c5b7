/*
 * Writes to the local database what becomes of journalled messages: forgotten, sent, marked, found
 * again or placed under another UID. Rows are addressed by a spot (change_seq and position), or by
 * row_id where several changes may name the same message. The writers that take a list go through
 * in_transaction, which commits only once every statement has succeeded, and they reset and bind
 * one cached statement for each entry. Forgetting is the one path that also deletes changes and
 * makes those waiting on them due. note_moves_sent has to come before note_moves_marked, since it
 * clears the mark the other writes.
 */
#include "mail/store/journal/journal_outcomes.hpp"

#include <set>

#include "mail/store/journal/journal_pace.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// Runs `body(c)` in one transaction.
template <class Body>
auto in_transaction(const MailDb& db, Body body) -> std::invoke_result_t<Body, Connection&> {
  return with_mail_db(db, [&](Connection& c) -> std::invoke_result_t<Body, Connection&> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    // A body that fails returns here, before the commit is reached. A commit that fails replaces
    // the body's success with its own error, so a caller that gets a value knows its rows were
    // committed.
    auto done = body(c);
    if (!done) return done;
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return done;
  });
}

// The SQL passed in must number its parameters to match: ?1 is the spot's seq, ?2 its position,
// and `args`, the same for every spot, start at ?3. The loop stops at the first failure with
// earlier spots already updated, so callers run it inside in_transaction.
StoreResult<void> each_spot(Connection& c, std::string_view sql, std::span<const JournalSpot> spots,
                            const auto&... args) {
  auto statement = c.prepare_cached(sql);
  if (!statement) return store_failure(statement.error());
  for (const JournalSpot& spot : spots) {
    statement->reset();
    statement->bind_all(spot.seq, spot.position, args...);
    if (auto done = statement->run(); !done) return store_failure(done.error());
  }
  return {};
}

// A UID means something only together with its folder's UIDVALIDITY, so both columns change in one
// UPDATE. A single `uid_validity` serves the whole list, which therefore has to name messages of
// one folder. It opens no transaction itself: both callers already hold one.
StoreResult<void> place_each(Connection& c, std::span<const JournalPlace> places,
                             std::uint32_t uid_validity) {
  auto statement = c.prepare_cached(
      "UPDATE journal_messages SET uid = ?3, uid_validity = ?4 WHERE change_seq = ?1 AND position = ?2");
  if (!statement) return store_failure(statement.error());
  for (const JournalPlace& place : places) {
    statement->reset();
    statement->bind_all(place.spot.seq, place.spot.position, static_cast<std::int64_t>(place.uid),
                        static_cast<std::int64_t>(uid_validity));
    if (auto done = statement->run(); !done) return store_failure(done.error());
  }
  return {};
}

}  // namespace

StoreResult<ForgottenServerChanges> forget_journal_messages(const MailDb& db,
                                                            std::span<const JournalSpot> spots) {
  if (spots.empty()) return ForgottenServerChanges{};
  return in_transaction(db, [&](Connection& c) -> StoreResult<ForgottenServerChanges> {
    // The messages go first: the NOT EXISTS of the second statement would otherwise still see them
    // and keep their change.
    if (auto removed =
            each_spot(c, "DELETE FROM journal_messages WHERE change_seq = ?1 AND position = ?2", spots);
        !removed)
      return std::unexpected(removed.error());
    // Several spots may belong to one change, and each change needs weighing once: spots (4,0),
    // (4,1) and (9,0) leave 4 and 9.
    std::set<std::int64_t> seqs;
    for (const JournalSpot& spot : spots) seqs.insert(spot.seq);
    auto emptied = c.prepare_cached(
        "DELETE FROM journal_changes WHERE seq = ?1 AND NOT EXISTS (SELECT 1 FROM journal_messages WHERE"
        " change_seq = ?1) RETURNING held, waiting_fr IS NOT NULL");
    if (!emptied) return store_failure(emptied.error());
    ForgottenServerChanges forgotten;
    for (const std::int64_t seq : seqs) {
      emptied->reset();
      emptied->bind_all(seq);
      // RETURNING yields a row only when the DELETE removed the change, with its flags as they
      // were just before. No row means that messages of it remain, or that it was gone already. A
      // change both held and told counts in both totals.
      auto was = core::first_row(*emptied, [](core::RowReader& row) {
        return std::pair{row.integer(0) != 0, row.integer(1) != 0};
      });
      if (!was) return store_failure(was.error());
      if (*was && (*was)->first) ++forgotten.held;
      if (*was && (*was)->second) ++forgotten.told;
      // Gone, its followers were freed with it; left with fewer messages, what follows it may no longer:
      // weighed again.
      if (!*was)
        if (auto freed = free_followers(c, seq); !freed) return std::unexpected(freed.error());
    }
    return forgotten;
  });
}

StoreResult<std::optional<std::string>> journal_row_now(const MailDb& db, JournalSpot spot) {
  return with_mail_db(db, [&](Connection& c) {
    return query_row(
        c, "SELECT row_id FROM journal_messages WHERE change_seq = ?1 AND position = ?2",
        [](core::RowReader& row) { return row.text(0); }, spot.seq, spot.position);
  });
}

// `placed_uid` is written each time, so a call that leaves it at its default sets a UID noted
// earlier back to 0.
StoreResult<void> note_messages_known(const MailDb& db, std::span<const JournalSpot> spots,
                                      MessageKnown known, std::uint32_t placed_uid) {
  if (spots.empty()) return {};
  return in_transaction(db, [&](Connection& c) {
    return each_spot(c,
                     "UPDATE journal_messages SET known = ?3, placed_uid = ?4 WHERE change_seq = ?1 AND"
                     " position = ?2",
                     spots, static_cast<std::int64_t>(known), static_cast<std::int64_t>(placed_uid));
  });
}

// Zeroing target_uid_next along with the new state drops the mark of an earlier attempt, so that a
// stale UIDNEXT is not taken for this one's.
StoreResult<void> note_moves_sent(const MailDb& db, std::span<const JournalSpot> spots) {
  if (spots.empty()) return {};
  return in_transaction(db, [&](Connection& c) -> StoreResult<void> {
    return each_spot(c,
                     "UPDATE journal_messages SET known = ?3, target_uid_next = 0 WHERE change_seq = ?1 AND"
                     " position = ?2",
                     spots, static_cast<std::int64_t>(MessageKnown::SentNotKnown));
  });
}

StoreResult<void> note_moves_marked(const MailDb& db, std::span<const JournalSpot> spots,
                                    std::uint32_t target_uid_next) {
  if (spots.empty()) return {};
  return in_transaction(db, [&](Connection& c) -> StoreResult<void> {
    return each_spot(
        c, "UPDATE journal_messages SET target_uid_next = ?3 WHERE change_seq = ?1 AND position = ?2", spots,
        static_cast<std::int64_t>(target_uid_next));
  });
}

// Only rows still without a UID (uid = 0) are marked, and only in changes strictly later than
// `after`. With `after` 7 and the row named without a UID by changes 7, 8 and 9 of this folder, 8
// and 9 get `uid_next` and 7 keeps its value. One UPDATE does it all, so it needs no explicit
// transaction.
StoreResult<void> note_placeholders_marked(const MailDb& db, std::string_view account_id, std::int64_t after,
                                           std::string_view folder_id, std::string_view row_id,
                                           std::uint32_t uid_next) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto marked = execute_cached(
        c,
        "UPDATE journal_messages SET target_uid_next = ?5 WHERE row_id = ?4 AND uid = 0 AND change_seq > ?3"
        " AND change_seq IN (SELECT seq FROM journal_changes WHERE account_id = ?1 AND folder_id = ?2)",
        account_id, folder_id, after, row_id, static_cast<std::int64_t>(uid_next));
    if (!marked) return std::unexpected(marked.error());
    return {};
  });
}

// A row is touched only if it has a UID, under another UIDVALIDITY, and its known is 0, 1, 3 or 4.
// Found at UID 41, a row with known 0 takes 41 and the new UIDVALIDITY and becomes 2, while one
// with known 3 takes them and stays 3. Gone turns 0 into 5 and leaves 1, 3 and 4 alone; Several
// turns any of the four into 6. Repeating the same answer changes nothing, as the row then no
// longer matches.
StoreResult<void> learn_found_again(const MailDb& db, std::string_view account_id, std::string_view folder_id,
                                    std::uint32_t uid_validity,
                                    const std::map<std::string, FoundAgain>& learnt) {
  if (learnt.empty()) return {};
  return in_transaction(db, [&](Connection& c) -> StoreResult<void> {
    // A message sent with its outcome not known stays so: found again, it is looked for by its UID now;
    // gone from its folder, its move may have been made, and its target says. One copied into its target,
    // or marked deleted, and gone from its folder has nothing left to do: it is no "not found".
    auto statement = c.prepare_cached(
        "UPDATE journal_messages SET uid = CASE WHEN ?4 = 0 THEN ?5 ELSE uid END, uid_validity = CASE WHEN"
        " ?4 = 0 THEN ?6 ELSE uid_validity END, known = CASE WHEN ?4 = 1 THEN 5 WHEN ?4 = 2 THEN 6 WHEN"
        " known = 0 THEN 2 ELSE known END WHERE row_id = ?1 AND uid <> 0 AND uid_validity <> ?6 AND known IN"
        " (0, 1, 3, 4) AND NOT (known IN (1, 3, 4) AND ?4 = 1) AND EXISTS (SELECT 1 FROM journal_changes c"
        " WHERE c.seq = change_seq AND c.account_id = ?2 AND c.folder_id = ?3)");
    if (!statement) return store_failure(statement.error());
    for (const auto& [row, found] : learnt) {
      statement->reset();
      // The SQL compares ?4 with the enum's numeric values: There is 0, Gone 1, Several 2.
      // Reordering FoundAgain::Is, or renumbering MessageKnown, would change what this statement
      // does without any compile error.
      statement->bind_all(row, account_id, folder_id, static_cast<std::int64_t>(found.is),
                          static_cast<std::int64_t>(found.uid), static_cast<std::int64_t>(uid_validity));
      if (auto done = statement->run(); !done) return store_failure(done.error());
    }
    return {};
  });
}

StoreResult<void> name_journal_messages(const MailDb& db, std::span<const JournalPlace> places,
                                        std::uint32_t uid_validity) {
  if (places.empty()) return {};
  return in_transaction(db, [&](Connection& c) { return place_each(c, places, uid_validity); });
}

// There is no early return on empty `places`, unlike in name_journal_messages, because the
// change's folder must be updated even then. Folder and UIDs share one transaction: UIDs of the
// new folder read against the old one would point at other messages.
StoreResult<void> move_journal_change(const MailDb& db, std::int64_t seq, std::string_view folder_id,
                                      std::span<const JournalPlace> places, std::uint32_t uid_validity) {
  return in_transaction(db, [&](Connection& c) -> StoreResult<void> {
    auto moved = execute(c, "UPDATE journal_changes SET folder_id = ?2 WHERE seq = ?1", seq, folder_id);
    if (!moved) return std::unexpected(moved.error());
    return place_each(c, places, uid_validity);
  });
}

}  // namespace zx::mail
