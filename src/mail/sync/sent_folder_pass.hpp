#pragma once
// Bringing the local sent folder up to date right after a sent message was filed there on the server,
// so that the user finds what they sent without synchronising by hand.
//
// Contract: blocks the calling task (the outbox sender) for one folder pass, on the session that filed
// the copy; waits for another pass of the account like every pass does. Emits nothing: the sender
// announces the new counts once the item is done. An account without a known sent folder gets no pass.
#include "mail/imap/imap_session.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// The pass the manual synchronisation runs, over the account's sent-role folder, on the main database.
// Its failure is dropped: the manual synchronisation reports the folder's state.
void sync_sent_folder(ImapSession& session, MailState& state, const AccountDto& account);

}  // namespace zx::mail
