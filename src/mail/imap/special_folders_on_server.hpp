#pragma once
// The account's special folders (sent, archive, junk, trash) on its server. Many servers name them in
// their configuration and make none, and another client may delete one: a special folder the server
// lacks is made there the first time something is filed into it, whichever path files it (the copy of
// a sent message, a rule's move, the user's "Archiver", "Spam" and "Supprimer"), where the server keeps
// the user's folders ("INBOX.Sent" on a server that keeps every folder below INBOX).
//
// Contract: every function blocks its calling task and borrows the caller's session, leaving the same
// mailbox selected. Errors are French sentences. None emits an event.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "mail/imap/imap_session.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/records/folder_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// Whether filing into the folder may find the server without it: one of the four roles above.
bool is_special_folder(const FolderDto& folder);

// The account's folder of `role` as stored. When the store has none: one named for the role ("Sent",
// "Archive", "Junk", "Trash") in the server's personal namespace, stored with the role, so that what is
// filed there is listed under its label. Sends nothing but NAMESPACE, and that only when the store has
// none.
std::expected<FolderDto, std::string> special_folder(ImapSession& session, const MailDb& db,
                                                     std::string_view account_id, std::string_view role);

// Makes `mailbox` on the server and subscribes it. Made, the server lacked it; else answers the CREATE's
// refusal, which tells whether it had it already ([ALREADYEXISTS]) or would not make it.
std::expected<void, ImapFault> made_on_server(ImapSession& session, std::string_view mailbox);

// The account's folder of `role`, made (and subscribed) on the server first when it lacks it: for the
// paths that make it before filing (the user's "Archiver").
std::expected<FolderDto, std::string> ensure_special_folder(ImapSession& session, const MailDb& db,
                                                            std::string_view account_id,
                                                            std::string_view role);

// Moves messages of the selected mailbox into `target`. A special folder the server lacks refuses the
// move: it is made, and the move tried once more. Only a folder the server made just now is tried again,
// so nothing can have been copied into it before.
MoveOutcome move_into_folder(ImapSession& session, const FolderDto& target,
                             std::span<const std::uint32_t> uids);

}  // namespace zx::mail
