#pragma once
// Where the server keeps the user's own folders: its first personal namespace (RFC 2342). Most servers
// keep them at the root (prefix ""); many hosting servers keep every folder below INBOX ("INBOX." with
// the delimiter "."), and refuse a folder made elsewhere.
//
// Contract: blocks the calling task; borrows the caller's session (no mailbox needs to be selected).
#include <optional>
#include <string>

#include "mail/imap/imap_session.hpp"

namespace zx::mail {

struct PersonalNamespace {
  std::string prefix;
  std::optional<std::string> delimiter;  // none on a flat server
};

// The level the user's folders sit below ("Mail" of "Mail/"): the prefix without its delimiter. None at
// the root, and none below INBOX ("INBOX."), where that level is the inbox. It is no folder of the user's,
// whatever the server lists for it: Dovecot lists "Mail" \Noselect, but once a folder is made below it,
// as a level with children that SELECT opens on the inbox, so that a message moved there stays in the
// inbox.
std::optional<std::string> namespace_level(const PersonalNamespace& space);

// NAMESPACE, on a server that offers it. None when it does not, refuses, or names no personal
// namespace: the caller then keeps its own assumptions. A lost connection is left for the caller's
// next command to report.
std::optional<PersonalNamespace> personal_namespace(ImapSession& session);

}  // namespace zx::mail
