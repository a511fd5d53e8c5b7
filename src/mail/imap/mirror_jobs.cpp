#include "mail/imap/mirror_jobs.hpp"

#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include "mail/imap/account_sync.hpp"
#include "mail/imap/server_change_claims.hpp"
#include "mail/imap/waiting_sent_copies.hpp"
#include "mail/state/cache_reads.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/server_changes_waiting.hpp"

namespace zx::mail {
namespace {

// The folder's UIDVALIDITY the rows' UIDs were read under; 0 when every row is a placeholder.
std::uint32_t validity_of(const MessageRefs& rows) {
  for (const ImapMessageRef& row : rows)
    if (row.imap_uid != 0) return row.uid_validity;
  return 0;
}

WaitingServerChange change_of(const std::string& account_id, const std::string& folder_id,
                              std::string_view kind, std::string_view target, const MessageRefs& rows) {
  WaitingServerChange change{0, account_id, folder_id, std::string(kind), std::string(target), {}, {}};
  for (const ImapMessageRef& row : rows) {
    change.uids.push_back(row.imap_uid);
    change.row_ids.push_back(row.message_id);
  }
  change.uid_validity = validity_of(rows);
  return change;
}

// Writes the changes down before anything is sent, in one transaction, then asks their accounts' players
// to play them after what waits before them. One that could not be written down (a full disk) is not
// sent: the player sends only what the record holds, in its order.
void record_and_play(const std::shared_ptr<AppHandle>& app, MailState& state,
                     std::vector<WaitingServerChange> changes, const MirrorJobOptions& options) {
  // While the account's credentials stand refused, a change waits for the user to sign in again: held
  // at once, and no sign-in to be refused once more.
  std::map<std::string, bool> refused;
  for (WaitingServerChange& change : changes) {
    auto [known, fresh] = refused.try_emplace(change.account_id, false);
    if (fresh) {
      auto status = get_account_sync_status(state.db(), change.account_id);
      known->second = status && *status && **status == "reauth_required";
    }
    change.held = known->second;
  }
  std::set<std::string> saved;
  if (save_waiting_server_changes(state.db(), changes)) {
    for (const WaitingServerChange& change : changes) saved.insert(change.account_id);
  } else {
    // One whose account or folder went meanwhile fails them all together: the others are kept.
    for (const WaitingServerChange& change : changes)
      if (save_waiting_server_change(state.db(), change)) saved.insert(change.account_id);
  }
  for (const std::string& account_id : saved) {
    if (refused[account_id])
      retell_account_status(state, *app, account_id);
    else
      play_account_changes(app, state, account_id, options);
  }
}

// One change per (account, folder) group of the rows.
void record_groups(const std::shared_ptr<AppHandle>& app, MailState& state, const MessageRefs& rows,
                   std::string_view kind, std::string_view target, const MirrorJobOptions& options) {
  std::vector<WaitingServerChange> changes;
  for (const auto& [key, group] : group_rows_by_folder(rows))
    changes.push_back(change_of(key.first, key.second, kind, target, group));
  record_and_play(app, state, changes, options);
}

}  // namespace

void run_flag_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                  std::string_view flag_text, const MirrorJobOptions& options) {
  record_groups(app, state, rows, kWaitingFlags, flag_text, options);
}

void run_move_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                  std::string_view target_remote_name, const MirrorJobOptions& options) {
  record_groups(app, state, rows, kWaitingMove, target_remote_name, options);
}

void run_delete_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                    const MirrorJobOptions& options) {
  record_groups(app, state, rows, kWaitingDelete, "", options);
}

void run_special_move_job(std::shared_ptr<AppHandle> app, MailState& state,
                          const std::vector<SpecialMoveItem>& items, std::string_view role,
                          const MirrorJobOptions& options) {
  std::vector<WaitingServerChange> changes;
  for (const SpecialMoveItem& item : items) {
    if (item.uids.empty()) continue;
    changes.push_back(WaitingServerChange{0, item.account_id, item.folder_id, std::string(role),
                                          item.target_remote_name, item.uids, item.row_ids,
                                          item.uid_validity});
  }
  record_and_play(app, state, changes, options);
}

void replay_server_changes(std::shared_ptr<AppHandle> app, MailState& state, const std::string& account_id,
                           const MirrorJobOptions& options) {
  if (state.is_demo_mode()) return;
  auto waiting = waiting_server_changes(state.db(), account_id);
  if (!waiting) return;
  bool folder_changes = false;
  for (const WaitingServerChange& change : *waiting) {
    if (change.kind != kWaitingSentCopy) {
      folder_changes = true;
      continue;
    }
    // A copy already queued or being filed is left to that filing.
    if (HeldClaim claim = ServerChangeClaim::take(state, change.seq))
      post_waiting_copy(app, state, change.seq, change.account_id, change.target, std::move(claim));
  }
  if (folder_changes) play_account_changes(app, state, account_id, options, PlayCause::SignedIn);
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

StartMirrorJob mirror_job_starter(MirrorJobOptions options) {
  return [options = std::move(options)](std::shared_ptr<AppHandle> app, MailState& state, MirrorJob job) {
    std::visit(
        [&](auto& j) {
          using Job = std::decay_t<decltype(j)>;
          if constexpr (std::is_same_v<Job, FlagJob>) {
            run_flag_job(app, state, j.rows, j.flag_text, options);
          } else if constexpr (std::is_same_v<Job, MoveJob>) {
            run_move_job(app, state, j.rows, j.target_remote_name, options);
          } else if constexpr (std::is_same_v<Job, DeleteJob>) {
            run_delete_job(app, state, j.rows, options);
          } else {
            run_special_move_job(app, state, j.items, j.role, options);
          }
        },
        job);
  };
}

}  // namespace zx::mail
