#pragma once
// How far the synchronisation has come in each folder (UIDVALIDITY, highest UID and MODSEQ, failed
// passes in a row), the reset of a folder whose UIDVALIDITY changed, and the retention purge.
// Same conventions as accounts.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/mail_db.hpp"

namespace zx::mail {

struct SyncCursor {
  std::string folder_id;
  std::string account_id;
  std::uint32_t uid_validity = 0;  // a stored negative value reads as 0
  std::uint32_t last_uid = 0;
  std::uint64_t highest_modseq = 0;
  std::int64_t consecutive_errors = 0;
  std::optional<std::string> last_error_fr;  // why the last pass failed; none after a pass that ended well

  // A cursor at UIDVALIDITY 0 only records failed passes: no pass of the folder has ended yet, and
  // the next one is still a first synchronisation (servers never give 0).
  bool has_position() const { return uid_validity != 0; }

  bool operator==(const SyncCursor&) const = default;
};

StoreResult<std::optional<SyncCursor>> get_sync_cursor(const MailDb& db, std::string_view folder_id);

// Saves the end of a folder pass. Within one UIDVALIDITY the last UID and MODSEQ never decrease; a new
// UIDVALIDITY takes the given values (UIDs of the old validity mean nothing any more). An error text
// counts one more failed pass; none resets the count and clears the text.
StoreResult<void> save_sync_cursor(const MailDb& db, std::string_view folder_id, std::string_view account_id,
                                   std::uint32_t uid_validity, std::uint32_t last_uid,
                                   std::uint64_t highest_modseq, const std::optional<std::string>& error_fr);

// Records a failed pass without moving the cursor: the same text as the last failure counts one more
// failed pass in a row, another text starts the count again at 1. A folder without a cursor gets one
// that holds only the failure (see `has_position`).
StoreResult<void> record_sync_error(const MailDb& db, std::string_view folder_id, std::string_view account_id,
                                    const std::string& error_fr);

// The UIDs between `first` and `last` (inclusive) that the folder already holds at that UIDVALIDITY.
StoreResult<std::vector<std::uint32_t>> stored_uids_between(const MailDb& db, std::string_view folder_id,
                                                            std::uint32_t uid_validity, std::uint32_t first,
                                                            std::uint32_t last);

// A folder of the account whose last pass failed, with that failure.
struct FolderSyncError {
  std::string folder_name;  // the display name
  std::string error_fr;
  std::string special_use;
  std::string remote_name;
};

// The account's special folders (not "custom" ones, which are synchronised only when named) whose last
// pass failed, in the folder list's order.
StoreResult<std::vector<FolderSyncError>> folder_sync_errors(const MailDb& db, std::string_view account_id);

// Empties the folder and restarts its cursor at the new UIDVALIDITY, atomically. The caller recounts.
StoreResult<void> reset_folder_for_uidvalidity(const MailDb& db, std::string_view folder_id,
                                               std::string_view account_id, std::uint32_t uid_validity);

// Deletes messages received before `now - window_days` that are neither pinned, starred nor in a
// drafts folder; recounts every folder when something was deleted. Answers the number deleted.
StoreResult<std::int64_t> purge_old_messages(const MailDb& db, std::int64_t now, std::uint32_t window_days);

}  // namespace zx::mail
