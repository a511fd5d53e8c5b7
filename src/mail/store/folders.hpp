#pragma once
// The folders store: the mailboxes of every account with their role, position and cached counts.
// `recount_folders` refreshes the counts and answers the unread total of all inboxes, which feeds the
// tray and the "mail:folder-counts" event. Same conventions as accounts.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/folder_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// Position of a folder among its account's folders, from its role ("custom" and unknown roles: 100).
std::int64_t folder_sort_order_for_role(std::string_view role);

// Without an account: every folder, grouped by account in account order.
StoreResult<std::vector<FolderDto>> list_folders(const MailDb& db,
                                                 const std::optional<std::string>& account_id);

// Creates the folder or updates the one with the same account and remote name (its counts are kept;
// its sort order follows the role again).
StoreResult<FolderDto> upsert_folder(const MailDb& db, std::string_view account_id,
                                     std::string_view remote_name, std::string_view display_name,
                                     std::string_view delimiter, std::string_view role,
                                     std::string_view attributes_json);

// The one folder of the account that holds the role: the one the server marks with the role's
// special-use attribute (\Trash, ...) first, then one a pass has synchronised (a default folder kept
// for what it holds must not win over the server's own), the oldest first. Filing by role (archive,
// spam, deletion, the Sent copy, rules) goes there.
StoreResult<std::optional<FolderDto>> find_folder_by_role(const MailDb& db, std::string_view account_id,
                                                          std::string_view role);
StoreResult<std::optional<FolderDto>> get_folder(const MailDb& db, std::string_view folder_id);

// Recomputes the counts of one account's folders (or of all) and answers the unread total of the
// inboxes of all accounts. Drafts of the drafts table count in `total_count` of drafts folders.
StoreResult<std::int64_t> recount_folders(const MailDb& db, const std::optional<std::string>& account_id);

StoreResult<std::optional<FolderDto>> get_folder_locked(core::Connection& connection,
                                                        std::string_view folder_id);
StoreResult<std::int64_t> recount_folders_locked(core::Connection& connection,
                                                 const std::optional<std::string>& account_id);

FolderDto map_folder_row(core::RowReader& row);
// The columns `map_folder_row` reads, of the table `folders`.
const std::string& folder_column_list();

}  // namespace zx::mail
