/*
 * Answers, with SELECTs over `journal_changes` and `journal_messages`, which waiting changes may
 * be played now, which older change holds one back, and which messages a folder pass must leave
 * out or look up again. Nothing is kept here between calls: each public function opens its own
 * read through `with_mail_db`, and the helpers above them work on the connection it hands over.
 * Sent copies are left out of the due reads by their kind. A failed statement is returned as the
 * store's failure, never as an empty answer.
 */
#include "mail/store/journal/journal_due.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "mail/store/journal/journal_rows.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// The messages a look-up may still place: not those it found gone or found several times.
constexpr std::string_view kStillSought = "(0, 1, 3, 4)";

// Both queries that feed this reader must select seq, next_try_at and the reason in this order,
// the reason through COALESCE so that a change not paced yet reads as ''.
HoldingChange read_holding(core::RowReader& row) {
  return {row.integer(0), row.integer(1), row.text(2)};
}

// Keeps the one due last of those found, but those going with the change.
StoreResult<void> keep_latest(core::Statement& statement, std::span<const std::int64_t> going,
                              std::optional<HoldingChange>& kept) {
  auto found = core::collect_rows(statement, read_holding);
  if (!found) return store_failure(found.error());
  for (HoldingChange& holding : *found) {
    // A change played in the same batch goes before this one, so it cannot hold it back.
    if (std::ranges::find(going, holding.seq) != going.end()) continue;
    // Strictly later wins, so among equals the first one met stays. kFollowing is the greatest
    // value there is: of holders due at 0, 5000 and kFollowing, the last is kept. `kept` carries
    // over from call to call, so the choice runs over every row and folder asked about.
    if (!kept || holding.next_try_at > kept->next_try_at) kept = std::move(holding);
  }
  return {};
}

// Looks for holders through the messages: older changes of the account naming one of `rows`. The
// bound on `seq` is strict, so a change never holds itself. One that names several of the rows is
// met several times, which leaves `kept` as it was.
StoreResult<void> add_holding_rows(Connection& c, std::string_view account_id, std::int64_t seq,
                                   std::span<const std::int64_t> going, const std::set<std::string>& rows,
                                   std::optional<HoldingChange>& kept) {
  auto statement = c.prepare_cached(
      "SELECT c.seq, c.next_try_at, COALESCE(c.why_fr, '') FROM journal_messages m JOIN journal_changes c"
      " ON c.seq = m.change_seq WHERE m.row_id = ?1 AND m.change_seq < ?2 AND c.account_id = ?3");
  if (!statement) return store_failure(statement.error());
  for (const std::string& row : rows) {
    // The one statement serves every row: it is reset before new values are bound, as SQLite
    // refuses to bind on a statement still being stepped.
    statement->reset();
    statement->bind_all(row, seq, account_id);
    if (auto read = keep_latest(*statement, going, kept); !read) return read;
  }
  return {};
}

// Looks for holders through the folders: only an older change whose own folder would not open
// (`folder_waits` = 1) counts here, whichever messages it names.
StoreResult<void> add_holding_folders(Connection& c, std::string_view account_id, std::int64_t seq,
                                      std::span<const std::int64_t> going,
                                      std::span<const std::string> folder_ids,
                                      std::optional<HoldingChange>& kept) {
  auto statement = c.prepare_cached(
      "SELECT seq, next_try_at, COALESCE(why_fr, '') FROM journal_changes WHERE folder_id = ?1 AND"
      " folder_waits = 1 AND seq < ?2 AND account_id = ?3");
  if (!statement) return store_failure(statement.error());
  for (const std::string& folder : folder_ids) {
    statement->reset();
    statement->bind_all(folder, seq, account_id);
    if (auto read = keep_latest(*statement, going, kept); !read) return read;
  }
  return {};
}

StoreResult<std::set<std::int64_t>> seqs_naming(Connection& c, std::string_view account_id,
                                                std::int64_t after, const std::set<std::string>& rows) {
  auto statement = c.prepare_cached(
      "SELECT m.change_seq FROM journal_messages m JOIN journal_changes c ON c.seq = m.change_seq"
      " WHERE m.row_id = ?1 AND m.change_seq > ?2 AND c.account_id = ?3");
  if (!statement) return store_failure(statement.error());
  // A set, as one change may name several of the rows: each seq is kept once, and in ascending
  // order, which `later_changes_naming` relies on to cut the list.
  std::set<std::int64_t> seqs;
  for (const std::string& row : rows) {
    statement->reset();
    statement->bind_all(row, after, account_id);
    auto found = core::collect_rows(*statement, [](core::RowReader& r) { return r.integer(0); });
    if (!found) return store_failure(found.error());
    seqs.insert(found->begin(), found->end());
  }
  return seqs;
}

}  // namespace

StoreResult<std::vector<WaitingServerChange>> due_folder_changes(const MailDb& db,
                                                                 std::string_view account_id,
                                                                 DueChanges which, std::int64_t now_ms,
                                                                 std::int64_t most, std::int64_t after) {
  return with_mail_db(db, [&](Connection& c) {
    // Fresh changes have a `next_try_at` of exactly 0, so `now_ms` plays no part for them. A paced
    // one is due from its time on: at 5000 it is read when `now_ms` is 5000, not 4999. One that
    // follows another stands at kFollowing, which no real clock reaches, so neither branch reads
    // it.
    if (which == DueChanges::Fresh)
      return read_journal_changes(c,
                                  "account_id = ?1 AND next_try_at = 0 AND kind <> ?2 AND seq > ?4"
                                  " ORDER BY seq LIMIT ?3",
                                  account_id, kWaitingSentCopy, most, after);
    // Ordered by `+seq`: read in the order made from the account's index, they would be every change of
    // the account, those that wait on their pace or follow another included; the few due are sorted.
    return read_journal_changes(c,
                                "account_id = ?1 AND next_try_at > 0 AND next_try_at <= ?5 AND kind <> ?2"
                                " AND seq > ?4 ORDER BY +seq LIMIT ?3",
                                account_id, kWaitingSentCopy, most, after, now_ms);
  });
}

StoreResult<std::optional<std::int64_t>> next_folder_change_due(const MailDb& db,
                                                                std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) {
    // Without `waits_on = 0`, an account with nothing but followers would answer kFollowing as
    // though it were a time, instead of none.
    return query_row(
        c,
        "SELECT next_try_at FROM journal_changes WHERE account_id = ?1 AND kind <> ?2 AND waits_on = 0 ORDER "
        "BY"
        " next_try_at LIMIT 1",
        [](core::RowReader& row) { return row.integer(0); }, account_id, kWaitingSentCopy);
  });
}

StoreResult<bool> folder_changes_paced(const MailDb& db, std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    // A change at kFollowing counts too, its `next_try_at` being above 0.
    auto found = query_row(
        c, "SELECT 1 FROM journal_changes WHERE account_id = ?1 AND next_try_at > 0 AND kind <> ?2 LIMIT 1",
        [](core::RowReader& row) { return row.integer(0); }, account_id, kWaitingSentCopy);
    if (!found) return std::unexpected(found.error());
    return found->has_value();
  });
}

StoreResult<std::optional<HoldingChange>> change_holding(const MailDb& db, std::string_view account_id,
                                                         const std::set<std::string>& rows,
                                                         std::span<const std::string> folder_ids,
                                                         std::int64_t seq,
                                                         std::span<const std::int64_t> going) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::optional<HoldingChange>> {
    // Filled by both searches in turn: a folder's holder due at 2000 gives way to a message's
    // holder due at 5000, but if both are due at 5000 the folder's stays, being found first.
    std::optional<HoldingChange> kept;
    if (auto read = add_holding_folders(c, account_id, seq, going, folder_ids, kept); !read)
      return std::unexpected(read.error());
    if (auto read = add_holding_rows(c, account_id, seq, going, rows, kept); !read)
      return std::unexpected(read.error());
    return kept;
  });
}

StoreResult<std::vector<WaitingServerChange>> later_changes_naming(const MailDb& db,
                                                                   std::string_view account_id,
                                                                   std::int64_t after,
                                                                   const std::set<std::string>& rows,
                                                                   std::int64_t most) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::vector<WaitingServerChange>> {
    auto seqs = seqs_naming(c, account_id, after, rows);
    if (!seqs) return std::unexpected(seqs.error());
    if (seqs->empty()) return std::vector<WaitingServerChange>{};
    std::vector<std::int64_t> first(seqs->begin(), seqs->end());
    // The seqs ascend, so the cut keeps the oldest: of 4, 7 and 9 with `most` at 2, changes 4 and
    // 7 are read.
    if (static_cast<std::int64_t>(first.size()) > most) first.resize(static_cast<std::size_t>(most));
    // Numbers the store gave, written as numbers.
    return read_journal_changes(c, fmt::format("seq IN ({}) ORDER BY seq", fmt::join(first, ",")));
  });
}

// Asks only whether a later change exists for each row, so one match is enough. Changes of any
// account and any kind count, as the query filters on neither.
StoreResult<std::set<std::string>> rows_named_after(const MailDb& db, std::int64_t after,
                                                    const std::set<std::string>& rows) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::set<std::string>> {
    auto statement =
        c.prepare_cached("SELECT 1 FROM journal_messages WHERE row_id = ?1 AND change_seq > ?2 LIMIT 1");
    if (!statement) return store_failure(statement.error());
    std::set<std::string> named;
    for (const std::string& row : rows) {
      statement->reset();
      statement->bind_all(row, after);
      auto found = core::first_row(*statement, [](core::RowReader& r) { return r.integer(0); });
      if (!found) return store_failure(found.error());
      if (*found) named.insert(row);
    }
    return named;
  });
}

// Every kind but flag changes and Sent copies takes messages out, so moves kept under a folder
// role are covered without being listed. A listed twin must have a positive `imap_uid`, which
// leaves out placeholders, listed under negative ones.
StoreResult<TakenOutWaiting> taken_out_waiting(const MailDb& db, std::string_view folder_id,
                                               std::uint32_t uid_validity) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<TakenOutWaiting> {
    struct Named {
      std::string message_id_hdr;
      std::uint32_t uid = 0, uid_validity = 0;
      bool twin_listed = false;
    };
    // A twin the folder lists (a message bearing the same Message-ID that no change names) is never left
    // out in the change's stead: by its Message-ID alone the pass cannot tell which of them went.
    auto named = query_rows(
        c,
        "SELECT m.message_id_hdr, m.uid, m.uid_validity, EXISTS (SELECT 1 FROM messages t WHERE t.folder_id ="
        " ?1 AND t.message_id_hdr = m.message_id_hdr AND t.imap_uid > 0 AND NOT EXISTS (SELECT 1 FROM"
        " journal_messages j WHERE j.row_id = t.id)) FROM journal_messages m JOIN journal_changes c ON c.seq "
        "="
        " m.change_seq WHERE c.folder_id = ?1 AND c.kind NOT IN (?2, ?3)",
        [](core::RowReader& row) {
          return Named{row.text(0), static_cast<std::uint32_t>(row.integer(1)),
                       static_cast<std::uint32_t>(row.integer(2)), row.integer(3) != 0};
        },
        folder_id, kWaitingFlags, kWaitingSentCopy);
    if (!named) return std::unexpected(named.error());
    TakenOutWaiting taken;
    for (const Named& message : *named) {
      // A UID means something only under its own UIDVALIDITY. A message known as UID 42 under 7
      // goes into `uids` when asked with 7; asked with 8, it is counted by Message-ID, since 42
      // may by then be another message. Two such messages with one Message-ID count 2. One with no
      // Message-ID, or with a listed twin, is in neither answer.
      if (message.uid != kPlaceholderUid && message.uid_validity == uid_validity)
        taken.uids.insert(message.uid);
      else if (!message.message_id_hdr.empty() && !message.twin_listed)
        ++taken.by_message_id[message.message_id_hdr];
    }
    return taken;
  });
}

// Takes messages with a real UID read under a known UIDVALIDITY other than the present one.
// Besides those found gone or several times, the states sought leave out LookedUp (2), already
// found again.
StoreResult<std::vector<MessageToFindAgain>> messages_to_find_again(
    const MailDb& db, std::string_view account_id, std::string_view folder_id, std::uint32_t uid_validity,
    std::int64_t most, const std::set<std::string>& leaving_out) {
  const std::string sql = fmt::format(
      "SELECT m.row_id, m.message_id_hdr FROM journal_messages m JOIN journal_changes c ON c.seq ="
      " m.change_seq WHERE c.account_id = ?1 AND c.folder_id = ?2 AND m.uid <> 0 AND m.uid_validity <> 0 AND"
      " m.uid_validity <> ?3 AND m.known IN {} ORDER BY m.change_seq, m.position",
      kStillSought);
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::vector<MessageToFindAgain>> {
    auto statement = c.prepare_cached(sql);
    if (!statement) return store_failure(statement.error());
    statement->bind_all(account_id, folder_id, static_cast<std::int64_t>(uid_validity));
    std::vector<MessageToFindAgain> found;
    // Starting from `leaving_out`, one set both skips the rows the caller excludes and keeps a row
    // named by several changes from being answered twice.
    std::set<std::string> seen = leaving_out;
    for (;;) {
      // The limit is applied here, not in the SQL, because it counts distinct messages: for rows
      // A, A, B and `most` at 2, a LIMIT of 2 would give A alone, while this loop gives A and B.
      if (static_cast<std::int64_t>(found.size()) >= most) break;
      auto stepped = statement->step();
      if (!stepped) return store_failure(stepped.error());
      if (!*stepped) break;
      core::RowReader row(*statement);
      MessageToFindAgain message{row.text(0), row.text(1)};
      // Checked before the message is used, so that a column that failed to read is not taken for
      // an id.
      if (row.failure()) return store_failure(*row.failure());
      // The set takes its own copy of the id before the message is moved away. The earliest change
      // naming the row is the one whose Message-ID is answered.
      if (seen.insert(message.row_id).second) found.push_back(std::move(message));
    }
    return found;
  });
}

}  // namespace zx::mail
