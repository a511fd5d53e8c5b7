#pragma once
// The changes the server refused for a reason of its own, or that could no longer be sent to the
// messages they were made on (their folder made anew on the server): told on the account, with the
// folder and the message, until the user synchronises it by hand, so that neither a pass of the task
// nor the end of the replay hides them. Same conventions as accounts.hpp.
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/mail_db.hpp"

namespace zx::mail {

StoreResult<void> note_server_change_not_made(const MailDb& db, std::string_view account_id,
                                              std::string_view text_fr);

// The newest text, then how many others there are: the account's status has one line for them all.
StoreResult<std::vector<std::string>> server_changes_not_made_problems(const MailDb& db,
                                                                       std::string_view account_id);

StoreResult<void> forget_server_changes_not_made(const MailDb& db, std::string_view account_id);

}  // namespace zx::mail
