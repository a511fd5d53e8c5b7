#pragma once
// What an account's sign-in sets going besides its passes: the changes the journal holds for it are
// played (the journal's player, changes/change_player.hpp), and its waiting Sent copies are queued for
// filing (outbox/waiting_sent_copies.hpp).
//
// Contract: every function returns at once; the players and the filings run on the state's mirror queue.
#include <memory>
#include <string>

#include "mail/auth/token_requests.hpp"
#include "mail/changes/change_player.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// Plays the account's waiting changes and queues the filing of its waiting Sent copies. Called once the
// account signed in (the task, a manual synchronisation); the changes go on a session of their own,
// beside its folder passes, which only fetch what is new on the server and never take a flag of it over
// the user's, so that they do not undo a change still on its way; returns at once.
void replay_server_changes(std::shared_ptr<AppHandle> app, MailState& state, const std::string& account_id,
                           const MirrorJobOptions& options = {});

// The same, from a synchronisation that has just signed in with `connect` (its CA file and limits) and
// `oauth`. The player shares the handle's ownership when a shared pointer owns it, so that one still
// running when the program releases its own pointer does not outlive the handle.
void replay_after_sign_in(AppHandle& app, MailState& state, const std::string& account_id,
                          const ImapConnectOptions& connect, const OAuthNetwork& oauth);

}  // namespace zx::mail
