/*
 * Stores the changes that wait for an account's server, one row each in `server_changes_waiting`,
 * read back in `seq` order. A row packs its messages into comma-joined lists of UIDs, local rows
 * and Message-ID headers, where the same position means the same message, so whatever rewrites one
 * list must respect the others. Two marks follow a row: `held`, and `waiting_fr`, the text shown
 * for it on the account. Functions that take several changes do them in one transaction, committed
 * after the last, and some answer how many rows had or gained a mark.
 */
#include "mail/store/server_changes_waiting.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>

#include "core/clock.hpp"
#include "core/url.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// `message_ids` holds the local rows (`row_ids`); `message_id_hdrs` their Message-ID headers.
constexpr std::string_view kColumns =
    "seq, account_id, folder_id, kind, target, uids, message_ids, uid_validity, held, message_id_hdrs,"
    " move_sent";

std::string joined(const auto& items) {
  return fmt::format("{}", fmt::join(items, ","));
}

// Empty text gives an empty list, which is how `joined` writes one. An empty part in the middle
// keeps its place ("a,,b" gives three parts), but an empty last part is not returned ("a," gives
// one), so a list whose last items were empty reads back shorter than it was written.
std::vector<std::string> split_ids(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    parts.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return parts;
}

// A Message-ID may hold a comma (a quoted left part, a domain literal) and any other byte: each is kept
// comma-joined, positional as its neighbours, with its '%' and ',' written as "%25" and "%2C", so that
// the list splits where it was joined and each header reads back byte for byte (a look-up compares it
// so; read back with the URL decoder, as every other "%" was written "%25"). JSON would refuse, or
// replace, a header that is not valid UTF-8.
std::string escaped_header(std::string_view header) {
  std::string out;
  out.reserve(header.size());
  for (const char c : header) {
    if (c == '%')
      out += "%25";
    else if (c == ',')
      out += "%2C";
    else
      out += c;
  }
  return out;
}

// The headers "a,b" and "c%d" become "a%2Cb,c%25d": the one bare comma left is the separator.
std::string joined_headers(const std::vector<std::string>& headers) {
  std::string out;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) out += ',';
    out += escaped_header(headers[i]);
  }
  return out;
}

std::vector<std::string> split_headers(std::string_view text) {
  // The split must come before the decoding: decoded first, a "%2C" inside a header would turn
  // into a separator and shift every header after it.
  std::vector<std::string> headers = split_ids(text);
  for (std::string& header : headers) header = core::percent_decode(header);
  return headers;
}

// Positional: a UID that does not read stays 0 beside its message, as a placeholder's (kPlaceholderUid).
std::vector<std::uint32_t> split_uids(std::string_view text) {
  std::vector<std::uint32_t> uids;
  for (const std::string& part : split_ids(text)) {
    std::uint32_t uid = 0;
    const auto [end, fault] = std::from_chars(part.data(), part.data() + part.size(), uid);
    // The whole part must be a number that fits 32 bits: "12x" and "4294967296" both give 0.
    // Skipping such a part instead would pair the later UIDs with the wrong messages.
    uids.push_back(fault == std::errc{} && end == part.data() + part.size() ? uid : 0);
  }
  return uids;
}

// Reads by column index, so the order here, that of `kColumns` and that of the fields of
// `WaitingServerChange` must change together.
WaitingServerChange read_change(core::RowReader& row) {
  return WaitingServerChange{row.integer(0),
                             row.text(1),
                             row.optional_text(2),
                             row.text(3),
                             row.text(4),
                             split_uids(row.text(5)),
                             split_ids(row.text(6)),
                             static_cast<std::uint32_t>(row.integer(7)),
                             row.integer(8) != 0,
                             split_headers(row.text(9)),
                             row.integer(10) != 0};
}

StoreResult<std::int64_t> insert_change(Connection& c, const WaitingServerChange& change, std::int64_t now) {
  // The row is held if the change says so or if its account needs a new sign-in at that moment.
  // The status is read inside the INSERT itself, so it cannot change between the check and the
  // write. `move_sent` is not among the columns written, whatever `change` carries.
  constexpr std::string_view sql =
      "INSERT INTO server_changes_waiting (account_id, folder_id, kind, target, uids, message_ids, made_at,"
      " uid_validity, held, message_id_hdrs) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9 OR EXISTS (SELECT 1"
      " FROM accounts WHERE id = ?1 AND sync_status = 'reauth_required'), ?10)";
  auto saved =
      execute(c, sql, change.account_id, change.folder_id, change.kind, change.target, joined(change.uids),
              joined(change.row_ids), now, static_cast<std::int64_t>(change.uid_validity),
              std::int64_t{change.held ? 1 : 0}, joined_headers(change.message_id_hdrs));
  if (!saved) return std::unexpected(saved.error());
  // Must be read on the same connection before another insert runs there, as SQLite keeps only the
  // latest rowid. It is the number callers then use as `seq`.
  return c.last_insert_rowid();
}

}  // namespace

StoreResult<std::int64_t> save_waiting_server_change(const MailDb& db, const WaitingServerChange& change) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::int64_t> {
    auto seq = insert_change(c, change, core::now_unix());
    if (!seq) return std::unexpected(seq.error());
    return *seq;
  });
}

// For a caller that already has the connection: the insert goes through it directly, and so
// belongs to the transaction the caller may have open on it.
StoreResult<std::int64_t> save_waiting_server_change_locked(core::Connection& connection,
                                                            const WaitingServerChange& change) {
  return insert_change(connection, change, core::now_unix());
}

StoreResult<std::vector<WaitingServerChange>> waiting_server_changes(const MailDb& db,
                                                                     std::string_view account_id,
                                                                     std::optional<std::int64_t> most) {
  const std::string sql = std::string("SELECT ").append(kColumns).append(
      " FROM server_changes_waiting WHERE account_id = ?1 ORDER BY seq LIMIT ?2");
  // No `most` becomes -1, a LIMIT that SQLite reads as no limit.
  return with_mail_db(
      db, [&](Connection& c) { return query_rows(c, sql, read_change, account_id, most.value_or(-1)); });
}

StoreResult<std::vector<WaitingServerChange>> waiting_folder_changes(const MailDb& db,
                                                                     std::string_view account_id,
                                                                     std::int64_t most, std::int64_t after) {
  // The numbered marks follow the order of the arguments below, not their order in the text: ?3 is
  // `most` and ?4 is `after`. Passing the last `seq` of one page as `after` starts the next page
  // just past it, and Sent copies are left out of the pages.
  const std::string sql = std::string("SELECT ").append(kColumns).append(
      " FROM server_changes_waiting WHERE account_id = ?1 AND seq > ?4 AND kind <> ?2 ORDER BY seq LIMIT ?3");
  return with_mail_db(db, [&](Connection& c) {
    return query_rows(c, sql, read_change, account_id, kWaitingSentCopy, most, after);
  });
}

StoreResult<bool> folder_changes_wait(const MailDb& db, std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto found = query_row(
        c, "SELECT 1 FROM server_changes_waiting WHERE account_id = ?1 AND kind <> ?2 LIMIT 1",
        [](core::RowReader& row) { return row.integer(0); }, account_id, kWaitingSentCopy);
    if (!found) return std::unexpected(found.error());
    // Two layers: the outer result tells a failed query, the inner optional whether a row was
    // found. Testing `found` alone would answer true for an account with nothing waiting.
    return found->has_value();
  });
}

StoreResult<bool> server_change_waits(const MailDb& db, std::int64_t seq) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto found = query_row(
        c, "SELECT 1 FROM server_changes_waiting WHERE seq = ?1",
        [](core::RowReader& row) { return row.integer(0); }, seq);
    if (!found) return std::unexpected(found.error());
    return found->has_value();
  });
}

StoreResult<void> forget_waiting_server_change(const MailDb& db, std::int64_t seq) {
  // Seen as a list of one, so that a single change is removed by the same code as many. A `seq`
  // that is no longer there is not an error.
  auto forgotten = forget_waiting_server_changes(db, std::span(&seq, 1));
  if (!forgotten) return std::unexpected(forgotten.error());
  return {};
}

StoreResult<std::int64_t> forget_waiting_server_changes(const MailDb& db,
                                                        std::span<const std::int64_t> seqs) {
  auto forgotten = forget_played_server_changes(db, seqs);
  if (!forgotten) return std::unexpected(forgotten.error());
  // Only the held count is passed on; a caller that also needs to know how many had a text uses
  // `forget_played_server_changes`.
  return forgotten->held;
}

StoreResult<ForgottenServerChanges> forget_played_server_changes(const MailDb& db,
                                                                 std::span<const std::int64_t> seqs) {
  if (seqs.empty()) return ForgottenServerChanges{};
  return with_mail_db(db, [&](Connection& c) -> StoreResult<ForgottenServerChanges> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    ForgottenServerChanges forgotten;
    for (const std::int64_t seq : seqs) {
      // RETURNING gives the marks of the row as it is deleted, so no separate read is needed. A
      // `seq` without a row returns nothing and adds to neither count, so one listed twice counts
      // once. A row both held and told adds to both.
      auto was = query_row(
          c, "DELETE FROM server_changes_waiting WHERE seq = ?1 RETURNING held, waiting_fr IS NOT NULL",
          [](core::RowReader& row) {
            return std::pair{row.integer(0) != 0, row.integer(1) != 0};
          },
          seq);
      if (!was) return std::unexpected(was.error());
      if (*was && (*was)->first) ++forgotten.held;
      if (*was && (*was)->second) ++forgotten.told;
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return forgotten;
  });
}

StoreResult<std::int64_t> park_waiting_server_changes(const MailDb& db,
                                                      std::span<const ParkedServerChange> changes) {
  if (changes.empty()) return std::int64_t{0};
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::int64_t> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    std::int64_t newly_held = 0;
    for (const ParkedServerChange& change : changes) {
      // The `held = 0` condition makes the number of changed rows the number newly held: parking
      // three changes of which one was held already answers 2.
      auto held =
          execute(c, "UPDATE server_changes_waiting SET held = 1 WHERE seq = ?1 AND held = 0", change.seq);
      if (!held) return std::unexpected(held.error());
      newly_held += static_cast<std::int64_t>(*held);
      // Without a new text, the one the row may already carry stays. With one, it is written even
      // if the row was held before.
      if (!change.told_fr) continue;
      auto told = execute(c, "UPDATE server_changes_waiting SET waiting_fr = ?2 WHERE seq = ?1", change.seq,
                          *change.told_fr);
      if (!told) return std::unexpected(told.error());
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return newly_held;
  });
}

StoreResult<std::vector<std::string>> server_changes_waiting_problems(const MailDb& db,
                                                                      std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::vector<std::string>> {
    // Takes the text of the oldest change that has one, and counts only the rows with a text:
    // changes that wait without one are not mentioned.
    auto oldest = query_row(
        c,
        "SELECT waiting_fr, (SELECT COUNT(*) FROM server_changes_waiting WHERE account_id = ?1 AND"
        " waiting_fr IS NOT NULL) FROM server_changes_waiting WHERE account_id = ?1 AND waiting_fr IS NOT"
        " NULL ORDER BY seq LIMIT 1",
        [](core::RowReader& row) {
          return std::pair{row.text(0), row.integer(1)};
        },
        account_id);
    if (!oldest) return std::unexpected(oldest.error());
    if (!*oldest) return std::vector<std::string>{};
    auto [text, count] = std::move(**oldest);
    if (count == 2) text += " ; 1 autre modification en attente";
    // The count includes the change whose text is shown, so 3 rows give that text followed by "2
    // autres".
    if (count > 2) text += fmt::format(" ; {} autres modifications en attente", count - 1);
    return std::vector<std::string>{std::move(text)};
  });
}

// A Sent copy is left as it is: its filing holds it once the item says why it is not filed, and one not
// held yet is one on its way, which a start must still find to list its sent message.
StoreResult<std::int64_t> hold_waiting_server_changes(const MailDb& db, std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::int64_t> {
    auto held = execute(
        c, "UPDATE server_changes_waiting SET held = 1 WHERE account_id = ?1 AND held = 0 AND kind <> ?2",
        account_id, kWaitingSentCopy);
    if (!held) return std::unexpected(held.error());
    return static_cast<std::int64_t>(*held);
  });
}

// Holds the row whatever its kind, a Sent copy included, and does not tell whether it was held
// already.
StoreResult<void> hold_waiting_server_change(const MailDb& db, std::int64_t seq) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto held = execute(c, "UPDATE server_changes_waiting SET held = 1 WHERE seq = ?1", seq);
    if (!held) return std::unexpected(held.error());
    return {};
  });
}

// Covers every account and, unlike `hold_waiting_server_changes`, the Sent copies too. Once it has
// run, `held = 0` no longer marks a copy that was on its way, so whatever looks for those has to
// run before it.
StoreResult<void> hold_every_waiting_server_change(const MailDb& db) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto held = execute(c, "UPDATE server_changes_waiting SET held = 1 WHERE held = 0");
    if (!held) return std::unexpected(held.error());
    return {};
  });
}

StoreResult<void> rewrite_waiting_change_uids(const MailDb& db, std::int64_t seq,
                                              std::span<const std::uint32_t> uids,
                                              std::uint32_t uid_validity) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // The lists of rows and headers are left as they are, so `uids` must have one entry for each
    // message of the change, in the same order, with 0 for one without a UID. The validity is
    // written with them because an IMAP UID means something only under the UIDVALIDITY it was read
    // with.
    auto rewritten =
        execute(c, "UPDATE server_changes_waiting SET uids = ?2, uid_validity = ?3 WHERE seq = ?1", seq,
                joined(uids), static_cast<std::int64_t>(uid_validity));
    if (!rewritten) return std::unexpected(rewritten.error());
    return {};
  });
}

StoreResult<void> note_moves_sent(const MailDb& db, std::span<const std::int64_t> seqs) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // One transaction for the set, so that the moves are marked as sent together and not in part.
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    for (const std::int64_t seq : seqs) {
      if (auto noted = execute(c, "UPDATE server_changes_waiting SET move_sent = 1 WHERE seq = ?1", seq);
          !noted)
        return std::unexpected(noted.error());
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return {};
  });
}

StoreResult<void> rewrite_waiting_change_folder(const MailDb& db, std::int64_t seq,
                                                std::string_view folder_id,
                                                std::span<const std::uint32_t> uids,
                                                std::uint32_t uid_validity) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // UIDs belong to one folder, so folder, UIDs and validity change in a single statement: no
    // reader can find the UIDs of one folder beside the id of another.
    auto rewritten = execute(
        c, "UPDATE server_changes_waiting SET folder_id = ?2, uids = ?3, uid_validity = ?4 WHERE seq = ?1",
        seq, folder_id, joined(uids), static_cast<std::int64_t>(uid_validity));
    if (!rewritten) return std::unexpected(rewritten.error());
    return {};
  });
}

// Narrows each change to the messages whose local row is in `row_ids`. With rows "a,b,c", UIDs
// "5,0,9" and the set {a, c}, the change keeps rows "a,c" and UIDs "5,9".
StoreResult<void> keep_waiting_for_rows(const MailDb& db, std::span<const std::int64_t> seqs,
                                        const std::set<std::string>& row_ids) {
  const std::string read =
      std::string("SELECT ").append(kColumns).append(" FROM server_changes_waiting WHERE seq = ?1");
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    for (const std::int64_t seq : seqs) {
      // Read in the same transaction as the write below, since the new lists are computed from
      // this row and would overwrite a change made to it in between.
      auto change = query_row(c, read, read_change, seq);
      if (!change) return std::unexpected(change.error());
      // A change that is already gone is passed over, and the others are still narrowed.
      if (!*change) continue;
      WaitingServerChange kept;
      const WaitingServerChange& was = **change;
      for (std::size_t i = 0; i < was.row_ids.size() && i < was.uids.size(); ++i) {
        if (!row_ids.contains(was.row_ids[i])) continue;
        kept.uids.push_back(was.uids[i]);
        kept.row_ids.push_back(was.row_ids[i]);
        // The header list may be shorter than the others, as empty headers at its end are not read
        // back. An empty one takes the place, so that the headers that follow stay beside their
        // messages.
        kept.message_id_hdrs.push_back(i < was.message_id_hdrs.size() ? was.message_id_hdrs[i] : "");
      }
      auto written =
          kept.row_ids.empty()
              ? execute(c, "DELETE FROM server_changes_waiting WHERE seq = ?1", seq)
              : execute(c,
                        "UPDATE server_changes_waiting SET uids = ?2, message_ids = ?3, message_id_hdrs = ?4"
                        " WHERE seq = ?1",
                        seq, joined(kept.uids), joined(kept.row_ids), joined_headers(kept.message_id_hdrs));
      if (!written) return std::unexpected(written.error());
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return {};
  });
}

}  // namespace zx::mail
