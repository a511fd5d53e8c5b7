#pragma once
// The server's folder list as LIST answers it, for the folder passes and for whoever must learn whether
// the server still has a folder.
//
// Contract: blocks the calling task; borrows the caller's session (no mailbox needs to be selected).
// Errors are French sentences.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/imap_session.hpp"

namespace zx::mail {

// The entries of LIST "" `pattern` (the mailbox names in their wire form), with the folder list's
// failure texts.
std::expected<std::vector<ImapListEntry>, std::string> list_mailboxes(ImapSession& session,
                                                                      std::string_view pattern = "*");

}  // namespace zx::mail
