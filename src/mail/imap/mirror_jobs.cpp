#include "mail/imap/mirror_jobs.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <type_traits>

#include "core/net/connection_security.hpp"
#include "mail/auth/credential_resolution.hpp"
#include "mail/imap/account_sync.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/imap/special_folders_on_server.hpp"
#include "mail/state/cache_reads.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"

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

// The server side of one group, given what the frame read; a failure is reported on the account.
using GroupExchange =
    std::function<ServerChange(const MailDb& db, const AccountDto& account, const FolderDto& folder,
                               const LoginCredential& credential, const ImapConnectOptions& connect)>;

// The local change stands while the server lacks it: the account says so until its next successful
// synchronisation. A status that asks the user to sign in again says more and is kept.
void report_server_failure(MailState& state, AppHandle& app, const std::string& account_id,
                           const std::string& error) {
  auto current = get_account(state.db(), account_id);
  if (!current || !*current || (*current)->sync_status == "reauth_required") return;
  report_account_status(state, app, account_id, "error", not_on_server_text(error), std::nullopt);
}

// Whether the server refused the account's credentials at its last sign-in: a job would only send them
// again to be refused, each a failed sign-in that servers count to shut the address out.
bool credentials_refused(const MailState& state, const std::string& account_id) {
  auto account = get_account(state.db(), account_id);
  return account && *account && (*account)->sync_status == "reauth_required";
}

void post_group(const std::shared_ptr<AppHandle>& app, MailState& state, const std::string& account_id,
                const std::string& folder_id, GroupExchange exchange, const MirrorJobOptions& options) {
  // The change stands locally, as after any failure, and the account already asks to sign in again.
  if (credentials_refused(state, account_id)) return;
  state.post_mirror_work(
      account_id, folder_id,
      [app, &state, account_id, folder_id, exchange = std::move(exchange), options](std::stop_token stop) {
        if (stop.stop_requested()) return;
        // Jobs start only outside demo mode; they work on the main database whatever happens since.
        const MailDb& db = state.db();
        auto account = get_account(db, account_id);
        if (!account || !*account) return;
        auto folder = get_folder(db, folder_id);
        if (!folder || !*folder) return;
        auto credential = resolve_account_credential(state, *app, **account, options.oauth);
        if (!credential) return report_credential_failure(state, *app, account_id, credential.error());
        ExchangeStop exchange_stop(stop, options.exchange_limit);
        ImapConnectOptions connect = options.connect;
        connect.stop = exchange_stop.token();
        auto done = exchange(db, **account, **folder, *credential, connect);
        // Cut off by shutdown: nothing the user could act on.
        if (!done && !stop.stop_requested()) report_server_failure(state, *app, account_id, done.error());
      });
}

std::vector<std::uint32_t> uids_of(const MessageRefs& rows) {
  std::vector<std::uint32_t> uids;
  uids.reserve(rows.size());
  for (const ImapMessageRef& row : rows) uids.push_back(row.imap_uid);
  return uids;
}

// One exchange per (account, folder) group of the rows that have a server UID.
template <class PerGroup>
void post_groups(const std::shared_ptr<AppHandle>& app, MailState& state, const MessageRefs& rows,
                 const MirrorJobOptions& options, PerGroup per_group) {
  for (auto& [key, group] : group_rows_by_folder(rows)) {
    post_group(app, state, key.first, key.second, per_group(std::move(group)), options);
  }
}

// SELECT, one flag change, LOGOUT; a failed step drops the connection without LOGOUT.
ServerChange select_and_store(const AccountDto& account, const FolderDto& folder,
                              const LoginCredential& credential, const ImapConnectOptions& connect,
                              std::span<const std::uint32_t> uids, std::string_view flag_text, bool expunge) {
  auto session = connect_and_select(account, credential, folder.remote_name, connect);
  if (!session) return std::unexpected(std::move(session.error()));
  if (auto stored = store_flags(*session, uids, flag_text); !stored) return stored;
  if (expunge) expunge_if_supported(*session, uids);
  imap_logout(std::move(*session));
  return {};
}

void ensure_archive_on_server(const MailDb& db, const AccountDto& account, const LoginCredential& credential,
                              const ImapConnectOptions& connect) {
  const auto security = core::parse_security_setting(account.imap_security);
  if (!security) return;
  auto session = imap_connect(account.imap_host, account.imap_port, *security, credential, connect);
  if (!session) return;
  (void)ensure_special_folder(*session, db, account.id, "archive");
  imap_logout(std::move(*session));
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
ServerChange move_group(const MailDb& db, const AccountDto& account, const FolderDto& folder,
                        const LoginCredential& credential, const ImapConnectOptions& connect,
                        std::string_view target, std::span<const std::uint32_t> uids,
                        std::span<const std::string> message_ids, MoveTarget target_kind) {
  auto moved = select_and_move(account, credential, folder.remote_name, target, uids, connect, target_kind);
  if (!moved) return std::unexpected(std::move(moved.error()));
  (void)place_moved_messages(db, target, placements_of(*moved, uids, message_ids));
  return {};
}

std::vector<std::string> ids_of(const MessageRefs& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const ImapMessageRef& row : rows) ids.push_back(row.message_id);
  return ids;
}

}  // namespace

void run_flag_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                  std::string_view flag_text, const MirrorJobOptions& options) {
  post_groups(app, state, rows, options, [flag = std::string(flag_text)](MessageRefs group) {
    return
        [flag, uids = uids_of(group)](const MailDb&, const AccountDto& account, const FolderDto& folder,
                                      const LoginCredential& credential, const ImapConnectOptions& connect) {
          return select_and_store(account, folder, credential, connect, uids, flag, false);
        };
  });
}

void run_move_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                  std::string_view target_remote_name, const MirrorJobOptions& options) {
  post_groups(app, state, rows, options, [target = std::string(target_remote_name)](MessageRefs group) {
    return [target, uids = uids_of(group), ids = ids_of(group)](
               const MailDb& db, const AccountDto& account, const FolderDto& folder,
               const LoginCredential& credential, const ImapConnectOptions& connect) {
      return move_group(db, account, folder, credential, connect, target, uids, ids, MoveTarget::Existing);
    };
  });
}

void run_delete_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                    const MirrorJobOptions& options) {
  post_groups(app, state, rows, options, [](MessageRefs group) {
    return [uids = uids_of(group)](const MailDb&, const AccountDto& account, const FolderDto& folder,
                                   const LoginCredential& credential, const ImapConnectOptions& connect) {
      return select_and_store(account, folder, credential, connect, uids, kFlagDeleted, true);
    };
  });
}

void run_special_move_job(std::shared_ptr<AppHandle> app, MailState& state,
                          const std::vector<SpecialMoveItem>& items, std::string_view role,
                          const MirrorJobOptions& options) {
  const bool archive = role == "archive";
  // A junk or trash folder may exist only locally; the inbox always exists.
  const MoveTarget target_kind =
      role == "junk" || role == "trash" ? MoveTarget::CreateFirst : MoveTarget::Existing;
  for (const SpecialMoveItem& item : items) {
    if (item.uids.empty()) continue;
    post_group(
        app, state, item.account_id, item.folder_id,
        [archive, target_kind, item](const MailDb& db, const AccountDto& account, const FolderDto& folder,
                                     const LoginCredential& credential, const ImapConnectOptions& connect) {
          // The move goes to the item's own target name, whatever the archive step found or made.
          if (archive) ensure_archive_on_server(db, account, credential, connect);
          return move_group(db, account, folder, credential, connect, item.target_remote_name, item.uids,
                            item.message_ids, target_kind);
        },
        options);
  }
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
