#include "mail/sync/replay_after_sign_in.hpp"

#include <utility>

#include "mail/outbox/server_change_claims.hpp"
#include "mail/outbox/waiting_sent_copies.hpp"
#include "mail/store/journal/journal_changes.hpp"

namespace zx::mail {

void replay_server_changes(std::shared_ptr<AppHandle> app, MailState& state, const std::string& account_id,
                           const MirrorJobOptions& options) {
  if (state.is_demo_mode()) return;
  auto copies = waiting_changes_of_kind(state.db(), account_id, kWaitingSentCopy);
  if (!copies) return;
  for (const WaitingServerChange& change : *copies) {
    // A copy already queued or being filed is left to that filing.
    if (HeldClaim claim = ServerChangeClaim::take(state, change.seq))
      post_waiting_copy(app, state, change.seq, change.account_id, change.target, std::move(claim));
  }
  auto folder_changes = folder_changes_wait(state.db(), account_id);
  if (folder_changes && *folder_changes)
    play_account_changes(app, state, account_id, options, PlayCause::SignedIn);
}

void replay_after_sign_in(AppHandle& app, MailState& state, const std::string& account_id,
                          const ImapConnectOptions& connect, const OAuthNetwork& oauth) {
  MirrorJobOptions options;
  options.connect = connect;
  options.oauth = oauth;
  // The player may outlive the synchronisation that lent the handle: it keeps it while it runs. A
  // handle no shared pointer owns (a test's own) is only borrowed; its owner outlives the state.
  std::shared_ptr<AppHandle> owned = app.weak_from_this().lock();
  if (!owned) owned = std::shared_ptr<AppHandle>(std::shared_ptr<void>(), &app);
  replay_server_changes(std::move(owned), state, account_id, options);
}

}  // namespace zx::mail
