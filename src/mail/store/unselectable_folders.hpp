#pragma once
// Names that are no folder: what a server lists but will not open (\Noselect, \NonExistent), and the
// level its personal namespace sits below, such as the "Mail" of a server that keeps the user's folders
// below "Mail/". Nothing is read or filed there, so no folder of the user's stands under such a name.
// Same conventions as accounts.hpp.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mail/store/mail_db.hpp"

namespace zx::mail {

// Removes the account's own folders ("custom") stored under one of `remote_names`, as an older build
// stored such a level, with the messages listed there: a message moved there stayed in the inbox on the
// server, which the synchronisation lists there. A folder holding a role stays: filing by that role
// needs one. One transaction; answers how many folders went.
StoreResult<std::int64_t> remove_unselectable_folders(const MailDb& db, std::string_view account_id,
                                                      std::span<const std::string> remote_names);

}  // namespace zx::mail
