/*
 * Keeps one cursor row per folder, telling how far its synchronisation has come and how its last
 * passes ended. A pass that ends saves its position, a failed one can be recorded without touching
 * the position, and a changed UIDVALIDITY empties the folder and restarts the row. The error text
 * held in that row is what the account's list of failing folders is read from. The retention purge
 * works apart from the cursors, on message age alone with some exemptions, and leaves the cursors
 * as they are.
 */
#include "mail/store/sync_cursors.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/clock.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/row_columns.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// The window is never negative, so the subtraction can overflow only downwards; the lowest value
// then makes the purge match nothing, as no time is below it. With now at 1000000 and 10 days, the
// window is 864000 and the cutoff 136000.
std::int64_t saturating_cutoff(std::int64_t now, std::uint32_t window_days) {
  const std::int64_t window = static_cast<std::int64_t>(window_days) * 86400;  // fits easily in 64 bits
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now, window, &cutoff)) return std::numeric_limits<std::int64_t>::min();
  return cutoff;
}

// UIDs and the MODSEQ read a stored negative value as 0.
const std::vector<Column<SyncCursor>> kCursorRow = {
    column("folder_id", &SyncCursor::folder_id),
    column("account_id", &SyncCursor::account_id),
    column("uid_validity", &SyncCursor::uid_validity),
    column("last_uid", &SyncCursor::last_uid),
    column("highest_modseq", &SyncCursor::highest_modseq),
    column("consecutive_errors", &SyncCursor::consecutive_errors),
    column("last_error_fr", &SyncCursor::last_error_fr),
};
// Stays below the column list it is built from, as constants of one source file are initialised in
// order.
const std::string kCursorQuery =
    fmt::format("SELECT {} FROM sync_cursors WHERE folder_id = ?1", column_list<SyncCursor>(kCursorRow));

SyncCursor read_cursor(core::RowReader& row) {
  return read_columns<SyncCursor>(row, kCursorRow);
}

}  // namespace

// A folder without a row answers an empty optional, which is not a failure.
StoreResult<std::optional<SyncCursor>> get_sync_cursor(const MailDb& db, std::string_view folder_id) {
  return with_mail_db(db, [&](Connection& c) { return query_row(c, kCursorQuery, read_cursor, folder_id); });
}

// With UIDVALIDITY 7 and last UID 120 stored, saving UID 100 under 7 keeps 120, while saving it
// under 8 stores 100. SQLite evaluates the right-hand sides of an UPDATE against the row as it
// was, so the comparisons see the old UIDVALIDITY although the same statement replaces it.
StoreResult<void> save_sync_cursor(const MailDb& db, std::string_view folder_id, std::string_view account_id,
                                   std::uint32_t uid_validity, std::uint32_t last_uid,
                                   std::uint64_t highest_modseq, const std::optional<std::string>& error_fr) {
  // A new row takes this time as both start and finish; an existing row keeps its start and moves
  // only its finish.
  const std::int64_t now = core::now_unix();
  // Within one UIDVALIDITY the cursor never moves back; a new UIDVALIDITY takes the values given, since
  // UIDs of the old one say nothing about the new one.
  constexpr std::string_view kUpsert =
      "INSERT INTO sync_cursors (folder_id, account_id, uid_validity, last_uid, highest_modseq,"
      " last_sync_started_at, last_sync_finished_at, consecutive_errors, last_error_fr)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8)"
      " ON CONFLICT(folder_id) DO UPDATE SET"
      " last_uid = CASE WHEN sync_cursors.uid_validity = excluded.uid_validity"
      " THEN MAX(sync_cursors.last_uid, excluded.last_uid) ELSE excluded.last_uid END,"
      " highest_modseq = CASE WHEN sync_cursors.uid_validity = excluded.uid_validity"
      " THEN MAX(sync_cursors.highest_modseq, excluded.highest_modseq) ELSE excluded.highest_modseq END,"
      " uid_validity = excluded.uid_validity,"
      " last_sync_finished_at = excluded.last_sync_finished_at,"
      " consecutive_errors = CASE WHEN excluded.last_error_fr IS NULL THEN 0"
      " ELSE sync_cursors.consecutive_errors + 1 END,"
      " last_error_fr = excluded.last_error_fr";
  // An absent error is bound as NULL, which is what the statement tests to set the count back to
  // 0. The 1 or 0 given as the count serves only a new row; an existing one counts up from its own
  // value, whatever the error text was.
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // MODSEQ values are 63-bit in practice; the column is a signed 64-bit integer.
    auto saved = execute(c, kUpsert, folder_id, account_id, static_cast<std::int64_t>(uid_validity),
                         static_cast<std::int64_t>(last_uid), static_cast<std::int64_t>(highest_modseq), now,
                         error_fr ? 1 : 0, error_fr);
    if (!saved) return std::unexpected(saved.error());
    return {};
  });
}

// The same text twice gives 1, then 2; a different text after that gives 1 again. After a pass
// that ended well the stored text is NULL, which IS treats as different, so the count starts at 1.
// A new row gets UIDVALIDITY 0, the mark of a cursor without a position, and an existing row keeps
// its position.
StoreResult<void> record_sync_error(const MailDb& db, std::string_view folder_id, std::string_view account_id,
                                    const std::string& error_fr) {
  constexpr std::string_view kRecord =
      "INSERT INTO sync_cursors (folder_id, account_id, uid_validity, last_uid, highest_modseq,"
      " last_sync_started_at, consecutive_errors, last_error_fr) VALUES (?1, ?2, 0, 0, 0, ?3, 1, ?4)"
      " ON CONFLICT(folder_id) DO UPDATE SET"
      " consecutive_errors = CASE WHEN sync_cursors.last_error_fr IS excluded.last_error_fr"
      " THEN sync_cursors.consecutive_errors + 1 ELSE 1 END,"
      " last_error_fr = excluded.last_error_fr";
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto recorded = execute(c, kRecord, folder_id, account_id, core::now_unix(), error_fr);
    if (!recorded) return std::unexpected(recorded.error());
    return {};
  });
}

// UIDs compare only within one UIDVALIDITY, so rows kept under another are left out. Placeholder
// rows have negative UIDs and fall outside the range, whose bounds are unsigned, so the narrowing
// cast loses nothing. The result has no promised order, and is empty when `first` is above `last`.
StoreResult<std::vector<std::uint32_t>> stored_uids_between(const MailDb& db, std::string_view folder_id,
                                                            std::uint32_t uid_validity, std::uint32_t first,
                                                            std::uint32_t last) {
  return with_mail_db(db, [&](Connection& c) {
    return query_rows(
        c,
        "SELECT imap_uid FROM messages WHERE folder_id = ?1 AND uid_validity = ?2"
        " AND imap_uid BETWEEN ?3 AND ?4",
        [](core::RowReader& row) { return static_cast<std::uint32_t>(row.integer(0)); }, folder_id,
        static_cast<std::int64_t>(uid_validity), static_cast<std::int64_t>(first),
        static_cast<std::int64_t>(last));
  });
}

StoreResult<std::vector<FolderSyncError>> folder_sync_errors(const MailDb& db, std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) {
    return query_rows(
        c,
        "SELECT f.display_name, s.last_error_fr, f.special_use, f.remote_name FROM sync_cursors s"
        " JOIN folders f ON f.id = s.folder_id"
        " WHERE s.account_id = ?1 AND s.last_error_fr IS NOT NULL AND f.special_use <> 'custom'"
        " ORDER BY f.sort_order ASC, f.display_name COLLATE NOCASE ASC",
        [](core::RowReader& row) {
          // Filled by position: the four fields are all strings, so a change in the order of the
          // SELECT would compile and silently mix them up.
          return FolderSyncError{row.text(0), row.text(1), row.text(2), row.text(3)};
        },
        account_id);
  });
}

// The delete and the restart share one transaction, so a failure cannot leave an emptied folder
// beside a cursor that still claims its old UIDs were read. The restart also clears the error
// text, which takes the folder off the list of failing ones.
StoreResult<void> reset_folder_for_uidvalidity(const MailDb& db, std::string_view folder_id,
                                               std::string_view account_id, std::uint32_t uid_validity) {
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    // Not limited by UIDVALIDITY: every row of the folder goes, placeholders of waiting moves
    // included.
    auto removed = execute(c, "DELETE FROM messages WHERE folder_id = ?1", folder_id);
    if (!removed) return std::unexpected(removed.error());
    auto restarted = execute(
        c,
        "INSERT INTO sync_cursors (folder_id, account_id, uid_validity, last_uid, highest_modseq,"
        " last_sync_started_at, consecutive_errors) VALUES (?1, ?2, ?3, 0, 0, ?4, 0)"
        " ON CONFLICT(folder_id) DO UPDATE SET uid_validity = excluded.uid_validity, last_uid = 0,"
        " highest_modseq = 0, last_sync_started_at = excluded.last_sync_started_at, consecutive_errors = 0,"
        " last_error_fr = NULL",
        folder_id, account_id, static_cast<std::int64_t>(uid_validity), now);
    if (!restarted) return std::unexpected(restarted.error());
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return {};
  });
}

// The comparison is strict, so a message received exactly at the cutoff stays.
StoreResult<std::int64_t> purge_old_messages(const MailDb& db, std::int64_t now, std::uint32_t window_days) {
  const std::int64_t cutoff = saturating_cutoff(now, window_days);
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::int64_t> {
    auto deleted = execute(c,
                           "DELETE FROM messages WHERE received_at < ?1 AND is_pinned = 0 AND is_starred = 0"
                           " AND folder_id NOT IN (SELECT id FROM folders WHERE special_use = 'drafts')",
                           cutoff);
    if (!deleted) return std::unexpected(deleted.error());
    // Folder counts can only have changed if rows went, so a purge that finds nothing skips the
    // recount.
    if (*deleted > 0) {
      if (auto recounted = recount_folders_locked(c, std::nullopt); !recounted) {
        return std::unexpected(recounted.error());
      }
    }
    return *deleted;
  });
}

}  // namespace zx::mail
