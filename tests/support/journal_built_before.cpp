/*
 * Moves the journal from the tables journal_changes and journal_messages back into the single
 * table server_changes_waiting, where a change is one row and its messages are comma-joined lists.
 * Everything is read into memory first, then the tables are emptied, the columns the chosen build
 * lacked are dropped, and the rows are written again. Any database error is thrown as a
 * runtime_error. No transaction is opened here, so the steps done before a throw are undone only
 * if the caller holds one.
 */
#include "support/journal_built_before.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zx::test {
namespace {

void run(core::Connection& c, const std::string& sql) {
  if (auto done = c.exec(sql); !done) throw std::runtime_error(done.error().message + ": " + sql);
}

// A header's '%' and ',' written "%25" and "%2C", as those builds joined them.
std::string escaped(const std::string& header) {
  std::string out;
  for (const char ch : header) {
    // The percent sign is escaped too, so that a header that already holds "%2C" stays distinct
    // from an escaped comma: "a,b%" becomes "a%2Cb%25".
    if (ch == '%')
      out += "%25";
    else if (ch == ',')
      out += "%2C";
    else
      out += ch;
  }
  return out;
}

// One change with its messages folded in. `uids`, `rows` and `headers` run in parallel: the nth
// entry of each belongs to the same message.
struct Row {
  std::int64_t seq = 0;
  std::string account_id, kind, target;
  std::optional<std::string> folder_id, waiting_fr;
  std::int64_t made_at = 0, held = 0;
  std::string uids, rows, headers;
  std::int64_t uid_validity = 0, move_sent = 0;
};

std::vector<Row> rows_of(core::Connection& c) {
  // The old table is not given `seq`, so this order, kept by the inserts, is what carries the
  // sequence over.
  auto changes = c.prepare(
      "SELECT seq, account_id, folder_id, kind, target, made_at, held, waiting_fr FROM journal_changes ORDER "
      "BY"
      " seq");
  if (!changes) throw std::runtime_error(changes.error().message);
  auto read = core::collect_rows(*changes, [](core::RowReader& r) {
    Row row;
    row.seq = r.integer(0);
    row.account_id = r.text(1);
    row.folder_id = r.optional_text(2);
    row.kind = r.text(3);
    row.target = r.text(4);
    row.made_at = r.integer(5);
    row.held = r.integer(6);
    row.waiting_fr = r.optional_text(7);
    return row;
  });
  if (!read) throw std::runtime_error(read.error().message);
  for (Row& row : *read) {
    auto messages = c.prepare(
        "SELECT uid, row_id, message_id_hdr, uid_validity, known FROM journal_messages WHERE change_seq = ?1"
        " ORDER BY position");
    if (!messages) throw std::runtime_error(messages.error().message);
    messages->bind_all(row.seq);
    auto each = core::collect_rows(*messages, [&](core::RowReader& r) {
      // After the first message `uids` holds at least one digit, so the comma is added even when
      // the row id is empty: ids "" and "r2" with UIDs 4 and 5 give ",r2" and "4,5".
      const std::string sep = row.rows.empty() && row.uids.empty() ? "" : ",";
      row.uids += sep + std::to_string(r.integer(0));
      row.rows += sep + r.text(1);
      row.headers += sep + escaped(r.text(2));
      // The old row has one value for the whole change: the largest validity among its messages,
      // and `move_sent` set to 1 as soon as one of them has `known` equal to 1.
      row.uid_validity = std::max(row.uid_validity, r.integer(3));
      row.move_sent = row.move_sent || r.integer(4) == 1;
      // The lambda works by filling `row`; its return value is not used.
      return 0;
    });
    if (!each) throw std::runtime_error(each.error().message);
  }
  return *read;
}

}  // namespace

void write_journal_as_built_before(core::Connection& c, JournalBuiltBefore build) {
  // Read before the DELETE below, which empties the source.
  const std::vector<Row> rows = rows_of(c);
  run(c, "DELETE FROM journal_changes; DELETE FROM server_changes_waiting;");
  // BeforeJournalByMessage keeps both columns, BeforeMovesNoted loses both, and any other build
  // loses only `waiting_fr`. A column can be dropped once, so a second call on the same database
  // with a build that drops one throws.
  if (build != JournalBuiltBefore::BeforeJournalByMessage)
    run(c, "ALTER TABLE server_changes_waiting DROP COLUMN waiting_fr");
  if (build == JournalBuiltBefore::BeforeMovesNoted)
    run(c, "ALTER TABLE server_changes_waiting DROP COLUMN move_sent");
  for (const Row& row : rows) {
    // The column list and the placeholders follow the same two conditions as the drops above and
    // the binds below, and must change with them. `waiting_fr` is present only where `move_sent`
    // is, so ?12 does not occur without ?11.
    auto insert = c.prepare(fmt::format(
        "INSERT INTO server_changes_waiting (account_id, folder_id, kind, target, uids, message_ids, made_at,"
        " uid_validity, held, message_id_hdrs{}{}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10{}{})",
        build == JournalBuiltBefore::BeforeMovesNoted ? "" : ", move_sent",
        build == JournalBuiltBefore::BeforeJournalByMessage ? ", waiting_fr" : "",
        build == JournalBuiltBefore::BeforeMovesNoted ? "" : ", ?11",
        build == JournalBuiltBefore::BeforeJournalByMessage ? ", ?12" : ""));
    if (!insert) throw std::runtime_error(insert.error().message);
    insert->bind_all(row.account_id, row.folder_id, row.kind, row.target, row.uids, row.rows, row.made_at,
                     row.uid_validity, row.held, row.headers);
    if (build != JournalBuiltBefore::BeforeMovesNoted) insert->bind(11, row.move_sent);
    if (build == JournalBuiltBefore::BeforeJournalByMessage) insert->bind(12, row.waiting_fr);
    if (auto done = insert->run(); !done) throw std::runtime_error(done.error().message);
  }
}

}  // namespace zx::test
