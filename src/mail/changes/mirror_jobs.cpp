/*
 * Bridges the message commands and the accounts' players. Each account's stored status decides
 * whether it is told again or its player asked, and the starter wraps that choice in a callable
 * that carries its own options.
 */
#include "mail/changes/mirror_jobs.hpp"

#include <utility>

#include "mail/state/account_status.hpp"
#include "mail/store/accounts.hpp"

namespace zx::mail {

void ask_players_to_play(const std::shared_ptr<AppHandle>& app, MailState& state,
                         const std::vector<std::string>& account_ids, const MirrorJobOptions& options) {
  for (const std::string& account_id : account_ids) {
    // Its changes were written held (journal_entries.hpp): the count it shows grew.
    auto status = get_account_sync_status(state.db(), account_id);
    // Only a status read and known refused skips the player.
    if (status && *status && **status == "reauth_required")
      retell_account_status(state, *app, account_id);
    else
      play_account_changes(app, state, account_id, options);
  }
}

StartMirrorJob mirror_job_starter(MirrorJobOptions options) {
  return [options = std::move(options)](std::shared_ptr<AppHandle> app, MailState& state,
                                        std::vector<std::string> account_ids) {
    ask_players_to_play(app, state, account_ids, options);
  };
}

}  // namespace zx::mail
