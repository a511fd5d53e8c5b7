#include "mail/store/journal/journal_schema.hpp"

#include <string_view>

#include "mail/store/journal/older_journal.hpp"
#include "mail/store/journal/unplayable_changes.hpp"

namespace zx::mail {
namespace {

// `next_try_at` and the account are read together by the player (what is due), `folder_waits` by the
// changes that would have to open a folder that will not, `waits_on` when the change a follower waits on
// moves on: at every change forgotten, so only the changes that follow another are in its index (most
// changes follow none, and an index of them all costs every change made and forgotten one more entry),
// and every query of it says `waits_on <> 0` in so many words, without which SQLite would not use it;
// the changes told by the account's status. A message row is found by its local row when a later
// change, a look-up or a folder pass names it.
constexpr std::string_view kJournalSql = R"sql(
CREATE TABLE IF NOT EXISTS journal_changes (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  folder_id TEXT REFERENCES folders(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  target TEXT NOT NULL DEFAULT '',
  made_at INTEGER NOT NULL,
  held INTEGER NOT NULL DEFAULT 0,
  tries INTEGER NOT NULL DEFAULT 0,
  next_try_at INTEGER NOT NULL DEFAULT 0,
  folder_waits INTEGER NOT NULL DEFAULT 0,
  why_fr TEXT,
  waiting_fr TEXT,
  target_uid_next INTEGER NOT NULL DEFAULT 0,
  waits_on INTEGER NOT NULL DEFAULT 0,
  first_tried_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_journal_changes_account ON journal_changes(account_id, seq);
CREATE INDEX IF NOT EXISTS idx_journal_changes_due ON journal_changes(account_id, next_try_at, seq);
CREATE INDEX IF NOT EXISTS idx_journal_changes_folder_waits ON journal_changes(folder_id)
  WHERE folder_waits = 1;
CREATE INDEX IF NOT EXISTS idx_journal_changes_waits_on ON journal_changes(waits_on) WHERE waits_on <> 0;
CREATE INDEX IF NOT EXISTS idx_journal_changes_told ON journal_changes(account_id, seq)
  WHERE waiting_fr IS NOT NULL;
-- A change that followed one gone (made, refused, gone with its folder) is due at once: what it waited on
-- is no more.
CREATE TRIGGER IF NOT EXISTS journal_followers_freed AFTER DELETE ON journal_changes BEGIN
  UPDATE journal_changes SET next_try_at = 0, waits_on = 0 WHERE waits_on = old.seq AND waits_on <> 0;
END;
CREATE TABLE IF NOT EXISTS journal_messages (
  change_seq INTEGER NOT NULL REFERENCES journal_changes(seq) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  row_id TEXT NOT NULL,
  uid INTEGER NOT NULL,
  uid_validity INTEGER NOT NULL,
  message_id_hdr TEXT NOT NULL DEFAULT '',
  known INTEGER NOT NULL DEFAULT 0,
  placed_uid INTEGER NOT NULL DEFAULT 0,
  target_uid_next INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (change_seq, position)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_journal_messages_row ON journal_messages(row_id, change_seq);
)sql";

core::SqliteResult<bool> journal_is_made(core::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT COUNT(*) = 2 FROM sqlite_master WHERE type = 'table' AND name IN ('journal_changes',"
      " 'journal_messages')");
  if (!statement) return std::unexpected(statement.error());
  auto made = core::first_row(*statement, [](core::RowReader& row) { return row.integer(0) != 0; });
  if (!made) return std::unexpected(made.error());
  return made->value_or(false);
}

}  // namespace

core::SqliteResult<void> open_journal(core::Connection& connection) {
  auto made = journal_is_made(connection);
  if (!made) return std::unexpected(made.error());
  auto older = older_journal_waits(connection);
  if (!older) return std::unexpected(older.error());
  auto unplayable = *made ? unplayable_changes_wait(connection) : core::SqliteResult<bool>(false);
  if (!unplayable) return std::unexpected(unplayable.error());
  if (*made && !*older && !*unplayable) return {};
  // Under a write lock, so that two openings of one file never both carry the same changes over.
  auto step = connection.exec("BEGIN IMMEDIATE");
  if (step) step = connection.exec(kJournalSql);
  if (step) step = carry_over_older_journal(connection);
  if (step) step = drop_unplayable_changes(connection);
  if (step) step = connection.exec("COMMIT");
  if (!step) core::rollback_if_open(connection);
  return step;
}

}  // namespace zx::mail
