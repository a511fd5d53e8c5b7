#pragma once
// The Sent copy of a delivered message that the server could not be asked to file (out of reach, a
// sign-in refused) waits with the account's changes and is filed when the account signs in again;
// one the server refused for a reason of its own (a full quota) stays told on the item, as at the send.
//
// Contract: the filing blocks its caller (the account's mirror queue); it reads and writes the main
// database, and tells the outbox and the folder counts to the pages when the copy is filed.
#include <string_view>

#include "mail/outbox/outbox_sender.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// Whether the copier's failure is the server's own answer to the copy (its APPEND or the sent folder's
// CREATE refused), rather than a server that could not be asked.
bool copy_refused_by_server(std::string_view why);

// Gives the replay of waiting changes the filing of waiting copies with `copier`.
void file_waiting_copies_with(SentCopier copier);

}  // namespace zx::mail
