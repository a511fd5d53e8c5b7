#include "mail/imap/mirror_jobs.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/net/connection_security.hpp"
#include "mail/auth/credential_resolution.hpp"
#include "mail/imap/account_sync.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/server_change_claims.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/imap/special_folders_on_server.hpp"
#include "mail/imap/waiting_sent_copies.hpp"
#include "mail/state/cache_reads.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/server_changes_waiting.hpp"

namespace zx::mail {
namespace {

// Ends an exchange when its limit passes or when the worker is told to stop, whichever comes first.
// The session watches the answered token, so either closes the connection in the middle of a
// command: the per-step limits alone leave a server that trickles bytes free to hold it for ever.
class ExchangeStop {
 public:
  ExchangeStop(const std::stop_token& worker, std::chrono::milliseconds limit)
      : on_worker_stop_(worker, Forward{&source_}), timer_([this, limit](std::stop_token finished) {
          std::mutex mutex;
          std::condition_variable_any never_notified;
          std::unique_lock lock(mutex);
          (void)never_notified.wait_for(lock, finished, limit, [] { return false; });
          source_.request_stop();
        }) {}

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };

  std::stop_source source_;
  std::stop_callback<Forward> on_worker_stop_;
  std::jthread timer_;  // released first: asked to stop and joined before the source goes
};

// The server side of one waiting change on a session signed in for its account; the frame selects
// nothing, logs out after success and judges a failure by whether the session is still usable.
ServerChange send_folder_change(const MailDb& db, const FolderDto& folder, ImapSession& session,
                                const WaitingServerChange& change);

// The server refused the change for a reason of its own: the local change stands while the server
// lacks it, and the account says so until its next successful synchronisation. A status that asks the
// user to sign in again says more and is kept.
void report_server_failure(MailState& state, AppHandle& app, const std::string& account_id,
                           const std::string& error) {
  auto current = get_account(state.db(), account_id);
  if (!current || !*current || (*current)->sync_status == "reauth_required") return;
  report_account_status(state, app, account_id, "error", not_on_server_text(error), std::nullopt);
}

// Whether the server refused the account's credentials at its last sign-in: a job would only send them
// again to be refused, each a failed sign-in that servers count to shut the address out.
bool credentials_refused(const MailState& state, const std::string& account_id) {
  auto status = get_account_sync_status(state.db(), account_id);
  return status && *status && **status == "reauth_required";
}

// A sign-in refused for the credentials asks the user to sign in again, as the synchronisation's does;
// a server out of reach leaves the account as the synchronisation last saw it.
void report_sign_in_failure(MailState& state, AppHandle& app, const std::string& account_id,
                            const std::string& error) {
  if (!report_if_credentials_refused(state, app, account_id, error))
    retell_account_status(state, app, account_id);
}

std::expected<ImapSession, ImapError> sign_in(const AccountDto& account, const LoginCredential& credential,
                                              const ImapConnectOptions& connect) {
  const auto security = core::parse_security_setting(account.imap_security);
  if (!security) return std::unexpected(ImapError{"Securite IMAP invalide", false});
  return imap_connect(account.imap_host, account.imap_port, *security, credential, connect);
}

// The archive folder on the server, on a connection of its own before the move's: its failure does
// not stop the move, but a sign-in it could not make is the move's too.
std::expected<ImapSession, ImapError> archive_then_sign_in(const MailDb& db, const AccountDto& account,
                                                           const LoginCredential& credential,
                                                           const ImapConnectOptions& connect) {
  auto session = sign_in(account, credential, connect);
  if (!session) return session;
  (void)ensure_special_folder(*session, db, account.id, "archive");
  imap_logout(std::move(*session));
  return sign_in(account, credential, connect);
}

// Forgets the older waiting changes of the same flag of none but the messages of the change the server
// has just taken: sent afterwards, one would undo the later (a read that waited, then an unread of the
// same message taken while the read's exchange was failing). Answers whether one was forgotten.
bool forget_undone_by(MailState& state, const WaitingServerChange& taken) {
  if (taken.kind != kWaitingFlags || taken.seq == 0) return false;
  auto waiting =
      waiting_folder_changes_until(state.db(), taken.account_id, taken.folder_id.value_or(""), taken.seq - 1);
  if (!waiting) return false;
  bool forgot = false;
  for (const WaitingServerChange& older : *waiting) {
    if (older.kind != kWaitingFlags) continue;
    if (latest_flag_changes({older, taken}).front().seq == older.seq) continue;  // not all its messages
    if (!ServerChangeClaim::take(state, older.seq)) continue;  // being sent: ahead of the later in the line
    forgot = forget_waiting_server_change(state.db(), older.seq).has_value() || forgot;
  }
  return forgot;
}

// One change's exchange, on the mirror queue. The change is forgotten once the server took it or
// refused it for a reason of its own; it waits for the next sign-in when the server could not be asked
// (out of reach, a refused sign-in, the connection lost, the program ending).
void run_exchange(const std::shared_ptr<AppHandle>& app, MailState& state, const WaitingServerChange& change,
                  const MirrorJobOptions& options, bool replayed, ServerChangeClaim* claim,
                  const std::stop_token& stop) {
  // Let go before the pages hear of the end: a change made when they do must find this one free.
  const auto let_go = [claim] {
    if (claim) claim->release();
  };
  if (stop.stop_requested()) return;
  // Jobs start only outside demo mode; they work on the main database whatever happens since.
  const MailDb& db = state.db();
  if (change.seq != 0) {
    auto waits = server_change_waits(db, change.seq);
    if (waits && !*waits) return;
  }
  auto account = get_account(db, change.account_id);
  if (!account || !*account) return;
  auto folder = get_folder(db, change.folder_id.value_or(""));
  if (!folder || !*folder) return;
  // Refused since it was queued: it waits for the user to sign in again, without one more refusal.
  if ((*account)->sync_status == "reauth_required") {
    let_go();
    return retell_account_status(state, *app, change.account_id);
  }
  auto credential = resolve_account_credential(state, *app, **account, options.oauth);
  if (!credential) {
    let_go();
    return report_credential_failure(state, *app, change.account_id, credential.error());
  }
  ExchangeStop exchange_stop(stop, options.exchange_limit);
  ImapConnectOptions connect = options.connect;
  connect.stop = exchange_stop.token();
  auto session = change.kind == "archive" ? archive_then_sign_in(db, **account, *credential, connect)
                                          : sign_in(**account, *credential, connect);
  if (!session) {
    if (session.error().abandoned || stop.stop_requested()) return;
    let_go();
    return report_sign_in_failure(state, *app, change.account_id, session.error().message);
  }
  auto done = send_folder_change(db, **folder, *session, change);
  if (done) {
    imap_logout(std::move(*session), kImapLogoutLimit);
    if (change.seq != 0) (void)forget_waiting_server_change(db, change.seq);
    let_go();
    if (forget_undone_by(state, change) || replayed) retell_account_status(state, *app, change.account_id);
    return;
  }
  // Cut off by shutdown or by its limit, or the connection lost: the server may not have heard it.
  let_go();
  if (stop.stop_requested() || exchange_stop.token().stop_requested() || !session->usable())
    return retell_account_status(state, *app, change.account_id);
  if (change.seq != 0) (void)forget_waiting_server_change(db, change.seq);
  report_server_failure(state, *app, change.account_id, done.error());
}

// One flag change, or a permanent deletion (`expunge`), on the selected folder.
ServerChange store_in(ImapSession& session, const FolderDto& folder, std::span<const std::uint32_t> uids,
                      std::string_view flag_text, bool expunge) {
  if (auto selected = select_mailbox(session, folder.remote_name); !selected) return selected;
  if (auto stored = store_flags(session, uids, flag_text); !stored) return stored;
  if (expunge) expunge_if_supported(session, uids);
  return {};
}

// The moved rows' server positions, for the source UIDs the server paired with target UIDs.
std::vector<ServerPlacement> placements_of(const CopiedUids& moved, std::span<const std::uint32_t> uids,
                                           std::span<const std::string> message_ids) {
  std::map<std::uint32_t, std::string> row_of_uid;
  for (std::size_t i = 0; i < uids.size() && i < message_ids.size(); ++i) {
    if (!message_ids[i].empty()) row_of_uid.try_emplace(uids[i], message_ids[i]);
  }
  std::vector<ServerPlacement> placements;
  for (const CopiedUid& pair : moved.pairs) {
    const auto row = row_of_uid.find(pair.source_uid);
    if (row != row_of_uid.end()) placements.push_back({row->second, moved.uid_validity, pair.target_uid});
  }
  return placements;
}

// The move of one group, then its placeholders' server positions (a failure to store them only means
// the next synchronisation matches the messages as it would without them).
ServerChange move_group(const MailDb& db, ImapSession& session, const FolderDto& folder,
                        std::string_view target, std::span<const std::uint32_t> uids,
                        std::span<const std::string> message_ids, MoveTarget target_kind) {
  if (auto selected = select_mailbox(session, folder.remote_name); !selected) return selected;
  if (target_kind == MoveTarget::CreateFirst) create_and_subscribe(session, target);
  auto moved = move_uids(session, uids, target);
  if (!moved) return std::unexpected(std::move(moved.error()));
  (void)place_moved_messages(db, target, placements_of(*moved, uids, message_ids));
  return {};
}

bool is_role(std::string_view kind) {
  return kind == "archive" || kind == "trash" || kind == "junk" || kind == "inbox";
}

ServerChange send_folder_change(const MailDb& db, const FolderDto& folder, ImapSession& session,
                                const WaitingServerChange& change) {
  const std::string& kind = change.kind;
  const std::string& target = change.target;
  const auto& uids = change.uids;
  const auto& ids = change.message_ids;
  if (kind == kWaitingFlags) return store_in(session, folder, uids, target, false);
  if (kind == kWaitingDelete) return store_in(session, folder, uids, kFlagDeleted, true);
  if (kind == kWaitingMove) return move_group(db, session, folder, target, uids, ids, MoveTarget::Existing);
  // The move goes to the change's own target name, whatever the archive step found or made; a junk or
  // trash folder may exist only locally; the inbox always exists.
  const bool may_lack = kind == "junk" || kind == "trash";
  return move_group(db, session, folder, target, uids, ids,
                    may_lack ? MoveTarget::CreateFirst : MoveTarget::Existing);
}

// The claim travels with the work: released when the exchange ends, or when the queue drops it unrun.
void post_claimed(const std::shared_ptr<AppHandle>& app, MailState& state, WaitingServerChange change,
                  HeldClaim claim, const MirrorJobOptions& options, bool replayed) {
  const std::string account_id = change.account_id;
  const std::string folder_id = change.folder_id.value_or("");
  state.post_mirror_work(
      account_id, folder_id,
      [app, &state, change = std::move(change), claim = std::move(claim), options, replayed](
          std::stop_token stop) { run_exchange(app, state, change, options, replayed, claim.get(), stop); });
}

bool is_folder_change(std::string_view kind) {
  return is_role(kind) || kind == kWaitingFlags || kind == kWaitingMove || kind == kWaitingDelete;
}

// Queues the waiting changes in the order made, the later of two changes of one flag of a message
// alone (the earlier forgotten); a change already queued or being sent is left to that exchange. Each
// but the one made now (`made_now`) tells the pages the count once taken. Answers whether one was
// forgotten.
bool post_waiting(const std::shared_ptr<AppHandle>& app, MailState& state,
                  std::vector<WaitingServerChange> waiting, const MirrorJobOptions& options,
                  std::int64_t made_now = 0) {
  std::set<std::int64_t> superseded;
  for (const WaitingServerChange& change : waiting) superseded.insert(change.seq);
  std::vector<WaitingServerChange> to_send = latest_flag_changes(std::move(waiting));
  for (const WaitingServerChange& change : to_send) superseded.erase(change.seq);
  bool forgot = false;
  for (const std::int64_t seq : superseded) {
    if (ServerChangeClaim::take(state, seq))
      forgot = forget_waiting_server_change(state.db(), seq).has_value() || forgot;
  }
  for (WaitingServerChange& change : to_send) {
    HeldClaim claim = ServerChangeClaim::take(state, change.seq);
    if (!claim) continue;
    if (change.kind == kWaitingSentCopy) {
      post_waiting_copy(app, state, change.seq, change.account_id, change.target, std::move(claim));
    } else if (is_folder_change(change.kind)) {
      const bool replayed = change.seq != made_now;
      post_claimed(app, state, std::move(change), std::move(claim), options, replayed);
    }
  }
  return forgot;
}

// Writes the change down before anything is sent, then queues it unless the account's credentials
// stand refused: it then waits for the next sign-in. Older changes of its folder still waiting (the
// server was out of reach, and the account has not signed in since) are queued ahead of it on the
// folder's line, so that the server is told them in the order made rather than after this one.
void record_and_post(const std::shared_ptr<AppHandle>& app, MailState& state, WaitingServerChange change,
                     const MirrorJobOptions& options) {
  if (change.uids.empty()) return;
  auto seq = save_waiting_server_change(state.db(), change);
  // Unrecorded (a full disk): still sent once, as a change of the moment.
  change.seq = seq ? *seq : 0;
  if (credentials_refused(state, change.account_id)) {
    if (seq) retell_account_status(state, *app, change.account_id);
    return;
  }
  if (change.seq == 0) return post_claimed(app, state, std::move(change), nullptr, options, false);
  auto waiting =
      waiting_folder_changes_until(state.db(), change.account_id, change.folder_id.value_or(""), change.seq);
  if (waiting && waiting->size() > 1) {
    if (post_waiting(app, state, std::move(*waiting), options, change.seq))
      retell_account_status(state, *app, change.account_id);
    return;
  }
  HeldClaim claim = ServerChangeClaim::take(state, change.seq);
  if (!claim) return;  // a replay took it already
  post_claimed(app, state, std::move(change), std::move(claim), options, false);
}

std::vector<std::uint32_t> uids_of(const MessageRefs& rows) {
  std::vector<std::uint32_t> uids;
  uids.reserve(rows.size());
  for (const ImapMessageRef& row : rows) uids.push_back(row.imap_uid);
  return uids;
}

std::vector<std::string> ids_of(const MessageRefs& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const ImapMessageRef& row : rows) ids.push_back(row.message_id);
  return ids;
}

// One change per (account, folder) group of the rows that have a server UID.
void record_groups(const std::shared_ptr<AppHandle>& app, MailState& state, const MessageRefs& rows,
                   std::string_view kind, std::string_view target, const MirrorJobOptions& options) {
  for (auto& [key, group] : group_rows_by_folder(rows)) {
    record_and_post(app, state,
                    WaitingServerChange{0, key.first, key.second, std::string(kind), std::string(target),
                                        uids_of(group), ids_of(group)},
                    options);
  }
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
  for (const SpecialMoveItem& item : items) {
    record_and_post(app, state,
                    WaitingServerChange{0, item.account_id, item.folder_id, std::string(role),
                                        item.target_remote_name, item.uids, item.message_ids},
                    options);
  }
}

void replay_server_changes(std::shared_ptr<AppHandle> app, MailState& state, const std::string& account_id,
                           const MirrorJobOptions& options) {
  if (state.is_demo_mode()) return;
  auto waiting = waiting_server_changes(state.db(), account_id);
  if (!waiting || waiting->empty()) return;
  if (post_waiting(app, state, std::move(*waiting), options)) retell_account_status(state, *app, account_id);
}

void replay_after_sign_in(AppHandle& app, MailState& state, const std::string& account_id,
                          const ImapConnectOptions& connect, const OAuthNetwork& oauth) {
  MirrorJobOptions options;
  options.connect = connect;
  options.oauth = oauth;
  // The exchanges may outlive the synchronisation that lent the handle: they keep it while they run. A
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
