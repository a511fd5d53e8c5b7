#include "mail/sync/sync_now.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/clock.hpp"
#include "core/json/writer.hpp"
#include "core/net/connection_security.hpp"
#include "mail/auth/credential_resolution.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/state/events.hpp"
#include "mail/state/sync_problems.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/mail_settings.hpp"
#include "mail/store/server_changes_not_made.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/account_sync.hpp"
#include "mail/sync/folder_refresh.hpp"
#include "mail/sync/replay_after_sign_in.hpp"
#include "mail/sync/sign_in_turns.hpp"

namespace zx::mail {
namespace {

constexpr std::array<std::string_view, 6> kSpecialRoles = {"inbox", "sent", "drafts",
                                                           "trash", "junk", "archive"};

bool is_special(const FolderDto& folder) {
  return std::find(kSpecialRoles.begin(), kSpecialRoles.end(), folder.special_use) != kSpecialRoles.end();
}

StoreResult<std::vector<AccountDto>> accounts_to_sync(const MailDb& db,
                                                      const std::optional<std::string>& account_id) {
  if (!account_id) return list_accounts(db);
  auto found = get_account(db, *account_id);
  if (!found) return std::unexpected(found.error());
  std::vector<AccountDto> accounts;
  if (*found) accounts.push_back(std::move(**found));
  return accounts;
}

class SyncNow {
 public:
  SyncNow(AppHandle& app, MailState& state, const std::optional<std::string>& folder_id,
          const AccountSyncOptions& options, const StartTaskAgain& start_task_again)
      : app_(app),
        state_(state),
        folder_id_(folder_id),
        options_(options),
        start_task_again_(start_task_again) {
    if (!options_.sync_folder) options_.sync_folder = real_folder_sync(options_.keep_as_received);
  }

  // The account's new messages; a failure is kept as the pass's last failure text.
  std::uint64_t sync_account(const AccountDto& account) {
    report_account_status(state_, app_, account.id, "syncing", std::nullopt, std::nullopt);
    auto credential = resolve_account_credential(state_, app_, account, options_.oauth);
    if (!credential) {
      report_credential_failure(state_, app_, account.id, credential.error());
      start_task_if_out_of_reach(account);
      return fail(credential.error());
    }
    const auto security = core::parse_security_setting(account.imap_security);
    if (!security) return fail_offline(account, "Securite IMAP invalide");
    // A press while the account signs in already waits for that sign-in and answers its refusal.
    auto session = sign_in_in_turn(
        state_, account.id, options_.connect,
        [&]() -> std::expected<ImapSession, ImapError> {
          if (!still_wanted(account)) return std::unexpected(ImapError{{}, true});
          return imap_connect(account.imap_host, account.imap_port, *security, *credential, options_.connect);
        },
        SignInFor::Press);
    // Ended with the account's task, or the account gone: nothing is left to tell about it.
    if (!session && session.error().abandoned) return 0;
    if (!session) {
      const std::string& text = session.error().message;
      report_account_status(state_, app_, account.id, status_after_connect_failure(text), text, std::nullopt);
      start_task_if_out_of_reach(account);
      return fail(text);
    }
    // The changes the server refused were told until the user asked for the account again.
    (void)forget_server_changes_not_made(state_.db(), account.id);
    // What the user changed while the server could not be told, beside the passes.
    replay_after_sign_in(app_, state_, account.id, options_.connect, options_.oauth);
    const std::uint64_t count = sync_signed_in(*session, account);
    // The status read before this pass: the credentials the server refused are good now, and the task
    // may sit in its long wait after them, also when a manual synchronisation meanwhile found the server
    // out of reach (then the task waits at most a minute, and signing in at once costs nothing more).
    if (account.sync_status == "reauth_required" || account.sync_status == "offline")
      start_task_again(account);
    return count;
  }

  const std::optional<std::string>& last_failure() const { return last_failure_; }
  const std::optional<std::string>& held_back() const { return held_back_; }

 private:
  std::uint64_t sync_signed_in(ImapSession& session, const AccountDto& account) {
    auto folders = refresh_listed_folders(session, state_.db(), account);
    if (!folders) return fail_offline(account, folders.error());  // dropped without LOGOUT
    const std::uint64_t count = sync_folders(session, account, *folders);
    imap_logout(std::move(session));
    purge();
    (void)report_account_signed_in(state_, app_, account.id, core::now_unix());
    emit_folder_counts(app_, state_.db());
    return count;
  }

  std::uint64_t sync_folders(ImapSession& session, const AccountDto& account,
                             const std::vector<FolderDto>& folders) {
    std::uint64_t count = 0;
    for (const FolderDto& folder : folders) {
      if (folder_id_ ? folder.id != *folder_id_ : !is_special(folder)) continue;
      // A connection lost in one folder's pass would only fail the others too, each with a text that
      // says nothing about them: they keep their state for the next synchronisation.
      if (!session.usable()) break;
      auto outcome = options_.sync_folder(session, state_.db(), state_.blobs_dir(), account, folder);
      // The other folders still get their pass; the answer tells that this one's mail is held back.
      if (!outcome && !held_back_)
        held_back_ = fmt::format("{} : {}", folder.display_name, outcome.error().text);
      const FolderSyncOutcome& stored = outcome ? *outcome : outcome.error().stored;
      count += stored.new_message_ids.size();
      const bool announced =
          folder.special_use == "inbox" && announce_new_mail(app_, account, folder, stored);
      show_changes(app_, account, stored, announced);
    }
    return count;
  }

  // Whether the account is still there and on, as far as the store can tell: one removed or turned off
  // while the press waited for its sign-in is not signed in to.
  bool still_wanted(const AccountDto& account) const {
    auto now = get_account(state_.db(), account.id);
    return !now || (*now && (*now)->is_enabled);
  }

  // The global window, not the account's: the purge covers the whole main database.
  void purge() {
    auto settings = get_mail_settings(state_.db());
    const AppSettingsDto values = settings ? *settings : default_mail_settings();
    (void)purge_old_messages(state_.db(), core::now_unix(), values.sync_window_days);
  }

  void start_task_again(const AccountDto& account) {
    if (start_task_again_) start_task_again_(account.id);
  }

  // An account that read its credentials refused before this pass, and whose task may so sit in its long
  // wait after them, reads now a server out of reach (the server gone, or a token's renewal out of
  // reach): that is tried again within the reconnection's wait, as the account's status tells.
  void start_task_if_out_of_reach(const AccountDto& account) {
    if (account.sync_status != "reauth_required") return;
    auto now = get_account(state_.db(), account.id);
    if (now && *now && (*now)->sync_status == "offline") start_task_again(account);
  }

  std::uint64_t fail(std::string text) {
    last_failure_ = std::move(text);
    return 0;
  }

  // Failures after "syncing" that the user cannot fix by signing in: the status says so rather than
  // staying "syncing".
  std::uint64_t fail_offline(const AccountDto& account, std::string text) {
    report_account_status(state_, app_, account.id, "offline", text, std::nullopt);
    return fail(std::move(text));
  }

  AppHandle& app_;
  MailState& state_;
  const std::optional<std::string>& folder_id_;
  AccountSyncOptions options_;
  const StartTaskAgain& start_task_again_;
  std::optional<std::string> last_failure_;
  std::optional<std::string> held_back_;  // the first folder that could not be brought up to date
};

}  // namespace

std::string serialize_sync_now_result(const SyncNowResultDto& r) {
  return core::json::write_compact(
      core::json::Ordered{{"ok", r.ok}, {"synced_at", r.synced_at}, {"new_count", r.new_count}});
}

std::expected<SyncNowResultDto, CommandError> run_sync_now(AppHandle& app, MailState& state,
                                                           const std::optional<std::string>& account_id,
                                                           const std::optional<std::string>& folder_id,
                                                           const AccountSyncOptions& options,
                                                           const StartTaskAgain& start_task_again) {
  state.outbox_notify().notify();
  if (state.is_demo_mode()) return SyncNowResultDto{true, core::now_unix(), 0};
  auto accounts = accounts_to_sync(state.db(), account_id);
  if (!accounts) return std::unexpected(internal_error(std::move(accounts.error())));
  SyncNow pass(app, state, folder_id, options, start_task_again);
  std::uint64_t total = 0;
  for (const AccountDto& account : *accounts) {
    if (account.is_enabled) total += pass.sync_account(account);
  }
  // Mail held back in a folder is never answered as success, whatever came in elsewhere; an account
  // that could not be reached is, as long as another brought new mail (its status tells the rest).
  if (pass.held_back()) return std::unexpected(new_command_error(kNetwork, *pass.held_back(), true));
  if (pass.last_failure() && total == 0)
    return std::unexpected(new_command_error(kNetwork, *pass.last_failure(), true));
  return SyncNowResultDto{true, core::now_unix(), total};
}

}  // namespace zx::mail
