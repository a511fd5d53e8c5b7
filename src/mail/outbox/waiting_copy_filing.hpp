#pragma once
// The Sent copy of a delivered message whose filing waits (the server could not be asked, the APPEND's
// answer never came, the program ended first) is filed when the account signs in again, once: the sent
// folder is searched for it first, as an APPEND whose answer was lost may have filed it. One the server
// refused for a reason of its own (a full quota, a message past its LIMIT) stays told on the item, as at
// the send. While the account's credentials stand refused it waits without signing in. A try that filed
// it tells the account's task that its server takes copies again (account_status.hpp), and what the try
// tells the account follows filed_copy_untold.hpp. A copy is written as filed once the store takes it:
// filed on the server while the store refused the mark (busy past its wait), it waits on, and its next
// try finds it there and writes it.
//
// Contract: the filing blocks its caller (the account's mirror queue); it reads and writes the main
// database, and tells the outbox and the folder counts to the pages when the copy is filed.
#include <string_view>

#include "mail/outbox/outbox_sender.hpp"
#include "mail/outbox/waiting_copy_retry.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// Gives the replay of waiting changes the filing of waiting copies with `copier`, and a copy left
// waiting its tries again after `pauses`.
void file_waiting_copies_with(SentCopier copier, CopyRetryPauses pauses = {});

}  // namespace zx::mail
