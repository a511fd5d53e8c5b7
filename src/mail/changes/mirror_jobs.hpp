#pragma once
// The server's side of the message commands: a command changes the store and writes the change in the
// journal of waiting changes in one transaction (message_changes.hpp, journal_entries.hpp), then
// asks the accounts' players (change_player.hpp) to play what the journal holds, in the order made, on
// their one session; the command neither waits for the server nor hears from it. A change the server
// could not be asked stays there, held, and is sent again when the account signs in again
// (sync/replay_after_sign_in.hpp); while an account's credentials stand refused ("reauth_required") its
// change is written held and no player is asked, so that none signs in to be refused.
//
// Contract: every function returns at once; the players run on the state's mirror queue.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mail/changes/change_player.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// Asks each account's player to play what waits for it, after a command wrote its changes in the
// journal; an account whose credentials stand refused is only told again (its count of changes waiting).
void ask_players_to_play(const std::shared_ptr<AppHandle>& app, MailState& state,
                         const std::vector<std::string>& account_ids, const MirrorJobOptions& options = {});

// What a message command calls once its changes are in the journal, with the accounts they were made on,
// in the order of their first message: `ask_players_to_play` in production, a recorder in tests.
using StartMirrorJob = std::function<void(std::shared_ptr<AppHandle> app, MailState& state,
                                          std::vector<std::string> account_ids)>;
StartMirrorJob mirror_job_starter(MirrorJobOptions options = {});

}  // namespace zx::mail
