/*
 * Moves each change of the old table `server_changes_waiting` into `journal_changes` and
 * `journal_messages`. The rows are all read into memory first, where their joined lists are split
 * into messages; each change is then written and its old row deleted. Nothing here begins or
 * commits a transaction, so a failure halfway returns with the earlier changes already moved, and
 * only the caller's rollback undoes them.
 */
#include "mail/store/journal/older_journal.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.hpp"
#include "mail/store/journal/journal_entries.hpp"

namespace zx::mail {
namespace {

// Empty text gives no part, and an empty part between two commas is kept: "a,,b" gives "a", "",
// "b". After a final comma the loop ends, so "a," gives only "a"; `read_older` tests its indexes
// and reads the part that is not there as empty.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    parts.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return parts;
}

// A UID that does not read stays 0 beside its message, as a placeholder's.
std::uint32_t uid_of(const std::string& text) {
  std::uint32_t uid = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // The whole text must be the number: "12x" parses as 12 but stops before the end, and
  // "4294967296" overflows 32 bits, so both give 0.
  return fault == std::errc{} && end == text.data() + text.size() ? uid : 0;
}

// `seq` is the key in the old table and serves only to delete the row there; the journal gives the
// change a new one.
struct OlderChange {
  std::int64_t seq = 0;
  std::string account_id;
  std::optional<std::string> folder_id;
  std::string kind, target;
  std::int64_t made_at = 0;
  std::int64_t held = 0;
  std::optional<std::string> waiting_fr;
  std::uint32_t uid_validity = 0;
  bool move_sent = false;
  std::vector<JournalMessage> messages;
};

// Its headers were joined with their '%' and ',' written "%25" and "%2C", so that each reads back byte
// for byte through the URL decoder.
OlderChange read_older(core::RowReader& row) {
  // The indexes follow the column order of the SELECT in `carry_over_older_journal`; the two
  // change together.
  OlderChange change{row.integer(0),
                     row.text(1),
                     row.optional_text(2),
                     row.text(3),
                     row.text(4),
                     row.integer(5),
                     row.integer(6),
                     row.optional_text(7),
                     static_cast<std::uint32_t>(row.integer(8)),
                     row.integer(9) != 0,
                     {}};
  const std::vector<std::string> uids = split_list(row.text(10));
  const std::vector<std::string> rows = split_list(row.text(11));
  // Split before decoding: a comma decoded too early would cut one header in two and shift those
  // after it to the wrong messages.
  const std::vector<std::string> headers = split_list(row.text(12));
  // The UID list decides how many messages there are. With uids "5,7" and message_ids "a", the
  // second message keeps UID 7 and gets an empty row id; entries beyond the last UID are dropped.
  for (std::size_t i = 0; i < uids.size(); ++i) {
    const std::uint32_t uid = uid_of(uids[i]);
    change.messages.push_back({i < rows.size() ? rows[i] : "", uid,
                               uid == kPlaceholderUid ? 0 : change.uid_validity,
                               i < headers.size() ? core::percent_decode(headers[i]) : "",
                               change.move_sent ? MessageKnown::SentNotKnown : MessageKnown::ToSend, 0});
  }
  return change;
}

core::SqliteResult<void> run(core::Connection& c, std::string_view sql, const auto&... args) {
  auto statement = c.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  return statement->bind_all(args...).run();
}

// The change goes in before its messages, which need its new seq, and the old row goes last, once
// everything it held is written.
core::SqliteResult<void> write(core::Connection& c, const OlderChange& change) {
  auto inserted =
      run(c,
          "INSERT INTO journal_changes (account_id, folder_id, kind, target, made_at, held, waiting_fr)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          change.account_id, change.folder_id, change.kind, change.target, change.made_at, change.held,
          change.waiting_fr);
  if (!inserted) return inserted;
  // Read before the messages are inserted, since a later insert on this connection can replace the
  // value.
  const std::int64_t seq = c.last_insert_rowid();
  // The index becomes `position`, which keeps the messages in the order of the old lists.
  for (std::size_t i = 0; i < change.messages.size(); ++i) {
    const JournalMessage& m = change.messages[i];
    auto written =
        run(c,
            "INSERT INTO journal_messages (change_seq, position, row_id, uid, uid_validity,"
            " message_id_hdr, known) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            seq, static_cast<std::int64_t>(i), m.row_id, static_cast<std::int64_t>(m.uid),
            static_cast<std::int64_t>(m.uid_validity), m.message_id_hdr, static_cast<std::int64_t>(m.known));
    if (!written) return written;
  }
  // Deletes by the old table's seq, not by the new `seq` above.
  return run(c, "DELETE FROM server_changes_waiting WHERE seq = ?1", change.seq);
}

}  // namespace

// Two queries are needed because SQLite resolves table names when it prepares a statement: naming
// a table that does not exist would be an error instead of a plain "no".
core::SqliteResult<bool> older_journal_waits(core::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'server_changes_waiting')");
  if (!statement) return std::unexpected(statement.error());
  auto table = core::first_row(*statement, [](core::RowReader& row) { return row.integer(0) != 0; });
  if (!table) return std::unexpected(table.error());
  if (!table->value_or(false)) return false;
  auto rows = connection.prepare("SELECT EXISTS (SELECT 1 FROM server_changes_waiting)");
  if (!rows) return std::unexpected(rows.error());
  auto any = core::first_row(*rows, [](core::RowReader& row) { return row.integer(0) != 0; });
  if (!any) return std::unexpected(any.error());
  return any->value_or(false);
}

core::SqliteResult<void> carry_over_older_journal(core::Connection& connection) {
  auto waits = older_journal_waits(connection);
  // No table or an empty one is a success with nothing to do; only a failed check is an error.
  if (!waits || !*waits) return waits ? core::SqliteResult<void>{} : std::unexpected(waits.error());
  auto statement = connection.prepare(
      "SELECT seq, account_id, folder_id, kind, target, made_at, held, waiting_fr, uid_validity, move_sent,"
      " uids, message_ids, message_id_hdrs FROM server_changes_waiting ORDER BY seq");
  if (!statement) return std::unexpected(statement.error());
  // Collected in full before the first write, because `write` deletes from the table this
  // statement reads.
  auto changes = core::collect_rows(*statement, read_older);
  if (!changes) return std::unexpected(changes.error());
  for (const OlderChange& change : *changes)
    if (auto written = write(connection, change); !written) return written;
  return {};
}

}  // namespace zx::mail
