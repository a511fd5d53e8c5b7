/*
 * Runs one ordinary folder pass over the account's sent-role folder; a failed lookup and an absent
 * folder both end it quietly.
 */
#include "mail/sync/sent_folder_pass.hpp"

#include "mail/store/folders.hpp"
#include "mail/sync/folder_sync.hpp"

namespace zx::mail {

void sync_sent_folder(ImapSession& session, MailState& state, const AccountDto& account) {
  auto sent = find_folder_by_role(state.db(), account.id, "sent");
  if (!sent || !*sent) return;
  (void)sync_folder(session, state.db(), state.blobs_dir(), account, **sent);
}

}  // namespace zx::mail
