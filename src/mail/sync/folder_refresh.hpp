#pragma once
// The account's folder list as the server has it now: every selectable mailbox the server lists is
// stored (or updated) with its role, French display name, delimiter and attributes, and each role is
// left to the one folder filing uses (see store_listed_folders). A name it lists but will not open
// (\Noselect, \NonExistent), and the level its personal namespace sits below ("Mail" of "Mail/"), are no
// folder: one of the user's stored under such a name goes (see remove_unselectable_folders). Folders the
// server no longer lists are left alone but for that: their messages stay readable until the user removes the
// account.
//
// Contract: blocks the calling task; borrows the caller's session (no mailbox needs to be selected).
// Errors are French sentences. No event is emitted.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_session.hpp"
#include "mail/imap/mailbox_list.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/records/folder_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// LIST "" "*", then upsert of each selectable entry; answers the account's stored folders in the
// store's order. A store failure stores none of the entries.
std::expected<std::vector<FolderDto>, std::string> refresh_account_folders(ImapSession& session,
                                                                           const MailDb& db,
                                                                           const AccountDto& account);

// The same refresh, answering only the folders the server listed now: the folders a pass can select.
// A folder kept locally that the server lacks holds no mail to bring.
std::expected<std::vector<FolderDto>, std::string> refresh_listed_folders(ImapSession& session,
                                                                          const MailDb& db,
                                                                          const AccountDto& account);

// The stored `attributes_json` of a listed folder: a JSON array with one text per attribute, the
// eleven well-known attributes by name without the backslash, any other as Extension("...").
std::string folder_attributes_json(std::span<const std::string> attributes);

}  // namespace zx::mail
