#pragma once
// The folders store: the mailboxes of every account with their role, position and cached counts.
// `recount_folders` refreshes the counts and answers the unread total of all inboxes, which feeds the
// tray and the "mail:folder-counts" event. Same conventions as accounts.hpp.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

// A folder the server lists, as the folder list stores it.
struct ListedFolderRow {
  std::string remote_name;
  std::string display_name;
  std::string delimiter;
  std::string role;
  std::string attributes_json;
};

// Stores the folders the server lists now, each as `upsert_folder` does, then leaves each role to one
// folder of the account: the one the server marks with the role's special-use attribute, else one it
// lists now, else one a pass synchronised, else the oldest. Every other folder that read as that role
// (the user's "Deleted Items" beside the marked Trash, a default kept for the messages it holds) is the
// user's own from then on: "custom", sorted with the user's folders, named `own_name(remote_name)`, so
// that no view of all accounts lists it and no "Vider" empties it. One transaction: no reader sees a
// role held twice. Run at each refresh of the list, the choice follows the server's marks as they
// change. Answers the ids of `listed`, in their order.
StoreResult<std::vector<std::string>> store_listed_folders(
    const MailDb& db, std::string_view account_id, std::span<const ListedFolderRow> listed,
    const std::function<std::string(std::string_view remote_name)>& own_name);

// The one folder of the account that holds the role: the one the server marks with the role's
// special-use attribute (\Trash, ...) first, then one a pass has synchronised (a default folder kept
// for what it holds must not win over the server's own), the oldest first. Filing by role (archive,
// spam, deletion, the Sent copy, rules) goes there. Once the server's list is stored, the account holds
// each role in one folder only.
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
