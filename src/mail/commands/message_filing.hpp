#pragma once
// The move of messages to a folder chosen by its role, shared by archiving ("archive"), the deletion
// that is not permanent ("trash"), marking as spam ("junk") and taking the mark back ("inbox").
//
// Contract: runs on the calling command's thread; each store call holds the database lock for its own
// run only. Works on the active database. Accounts are handled in the order of their first message.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/mirror_jobs.hpp"
#include "mail/state/command_error.hpp"

namespace zx::mail {

// For each account among the messages: its folder with `role` (for "archive" a local folder
// "Archive" shown as "Archives" is made when there is none; for another role an account without one
// keeps its messages where they are), the local move, then "mail:folder-counts" and, outside demo
// mode, one special-move job for the messages that have a server UID. Unknown ids are skipped.
//
// A store failure answers "INTERNAL" with the store's text, without the counts event; the accounts
// moved before it stay moved, and their server move is still started, so that the server follows
// what the user now sees.
std::expected<void, CommandError> move_to_special_folder(const std::shared_ptr<AppHandle>& app,
                                                         MailState& state,
                                                         const std::vector<std::string>& message_ids,
                                                         std::string_view role,
                                                         const StartMirrorJob& start_job);

}  // namespace zx::mail
