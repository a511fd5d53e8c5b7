#pragma once
// Whether a server's refusal of CREATE says that the mailbox asked for is there already.
//
// Servers say so with RFC 5530's [ALREADYEXISTS], or in a NO's words only: "Mailbox already exists",
// "MAILBOX EXISTS.", "Can't create Sent: mailbox already existing", "A folder with that name already
// exists". Other refusals use the same verb for something else: "name exists in another namespace",
// "a file of that name exists", "Parent exists but cannot hold folders", "No such mailbox exists". Those
// say nothing of the mailbox being there, so a sentence counts only when every word of its clause about
// existing is one of those few that say that alone.
#include <string_view>

#include "mail/imap/imap_response.hpp"

namespace zx::mail {

// `mailbox` is the name CREATE asked for: a server may name it in its sentence ("Mailbox Sent already
// exists").
bool says_mailbox_already_exists(const ImapStatusResponse& refusal, std::string_view mailbox);

}  // namespace zx::mail
