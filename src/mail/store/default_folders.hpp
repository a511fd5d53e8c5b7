#pragma once
// The six folders every account starts with (INBOX, Drafts, Sent, Archive, Junk, Trash at the root, "/"
// as their delimiter), so that its mail can be filed before its server is first reached. Once the
// server lists its own folder for a role ("INBOX.Trash" on servers that keep every folder below INBOX),
// the default one it never held stands for that folder instead of showing beside it.
// Same conventions as accounts.hpp.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "mail/records/folder_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// Inserts the six folders (INSERT OR IGNORE), under the caller's lock and transaction.
StoreResult<void> insert_default_folders(core::Connection& connection, std::string_view account_id,
                                         std::int64_t now);

// The account's default folder of `role` that its server has never held: its remote name is still the
// default one, `listed` (the names the server lists now) lacks it, and no pass ever synchronised it.
StoreResult<std::optional<FolderDto>> unheld_default_folder(const MailDb& db, std::string_view account_id,
                                                            std::string_view role,
                                                            const std::set<std::string>& listed);

// The unheld default folder `folder_id` stands for the server's folder `remote_name` from now on: it
// takes that name and delimiter, keeping its id (its messages and the rules that file into it stay),
// when no stored folder has that name yet. When one has, the default goes if nothing would go with it
// (no message, no rule filing into it) and stays otherwise.
StoreResult<void> hand_default_folder_over(const MailDb& db, std::string_view folder_id,
                                           std::string_view remote_name, std::string_view delimiter);

}  // namespace zx::mail
