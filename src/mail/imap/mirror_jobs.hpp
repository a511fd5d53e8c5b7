#pragma once
// The server mirror jobs: after a message command has changed the local store and answered, a job
// repeats the change on the account's IMAP server (flags, a move, a permanent deletion, a move by
// folder role). Each change is written down in the store first (server_changes_waiting.hpp) and
// forgotten once the server took it. A change the server could not be asked (out of reach, a sign-in
// refused, the connection lost, the program ending) waits there, and is sent again, in the order made,
// when the account signs in again (`replay_server_changes`), or ahead of a newer change of the same
// folder made before that sign-in; while the account's credentials stand refused ("reauth_required") a
// change is only written down, so that no job signs in to be refused. A sign-in refused for the
// credentials makes the account "reauth_required", as the synchronisation's does. A change the server
// refuses for a reason of its own is not tried again: the account's status turns "error" with the
// failure's text (the account's "mail:sync-status"), so that the user does not take the local change
// for the server's. Moves give their placeholders the server's UIDs when the server says them
// (COPYUID), so that the next synchronisation of the target finds each message rather than storing it
// a second time. The count of waiting changes is the account's `changes_waiting`; the
// pages hear that it moved through the account's "mail:sync-status".
//
// Contract: each `run_*` function splits its input into (account, folder) groups, leaving out
// messages without a server UID (0), and queues one exchange per group on the state's mirror queue
// (MailState::post_mirror_work: a few exchanges per account at once, one at a time per folder, the
// rest waiting), then returns at once. An exchange reads the account and the folder from the main
// database, resolves the credential, and signs in on its own connection; a failure ends that group
// only, which then waits for the next sign-in when the session was lost on the way and is forgotten
// when the server answered it. Each exchange is bounded as a whole by `exchange_limit`, and the state's
// shutdown ends it at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mail/auth/token_requests.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/message_changes.hpp"

namespace zx::mail {

// Long enough for a slow login, the selection and a large UID set on a distant server; a server
// that trickles bytes forever is let go after it.
inline constexpr std::chrono::milliseconds kMirrorExchangeLimit{std::chrono::minutes(3)};

struct MirrorJobOptions {
  ImapConnectOptions connect;  // tests: CA file and limits (the job sets the stop)
  std::chrono::milliseconds exchange_limit = kMirrorExchangeLimit;
  OAuthNetwork oauth;  // tests only
};

// One (account, source folder) unit of a move by folder role: the target mailbox's remote name and
// the UIDs, in the order of the moved messages; never empty, none 0.
struct SpecialMoveItem {
  std::string account_id;
  std::string folder_id;
  std::string target_remote_name;
  std::vector<std::uint32_t> uids;
  std::vector<std::string> message_ids = {};  // the local rows, in the order of `uids`

  bool operator==(const SpecialMoveItem&) const = default;
};

// The rows changed and the UID STORE item to send ("+FLAGS.SILENT (\Seen)" and its three siblings).
struct FlagJob {
  MessageRefs rows;
  std::string flag_text;
  bool operator==(const FlagJob&) const = default;
};
// The rows' former positions and the target folder's remote name.
struct MoveJob {
  MessageRefs rows;
  std::string target_remote_name;
  bool operator==(const MoveJob&) const = default;
};
// The deleted messages' former positions.
struct DeleteJob {
  MessageRefs rows;
  bool operator==(const DeleteJob&) const = default;
};
// The units of a move by role; `role` is "archive", "trash", "junk" or "inbox".
struct SpecialMoveJob {
  std::vector<SpecialMoveItem> items;
  std::string role;
  bool operator==(const SpecialMoveJob&) const = default;
};

using MirrorJob = std::variant<FlagJob, MoveJob, DeleteJob, SpecialMoveJob>;

// Per group: SELECT of the folder, UID STORE of the flag item, LOGOUT.
void run_flag_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                  std::string_view flag_text, const MirrorJobOptions& options = {});
// Per group: SELECT of the group's folder, the move to `target_remote_name`, then the placeholders'
// server positions.
void run_move_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                  std::string_view target_remote_name, const MirrorJobOptions& options = {});
// Per group: SELECT, "+FLAGS.SILENT (\Deleted)", UID EXPUNGE of those UIDs when the server has
// UIDPLUS (never a plain EXPUNGE, which would also remove other clients' marked messages), LOGOUT.
// A refused flag store ends the group without expunge or LOGOUT.
void run_delete_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                    const MirrorJobOptions& options = {});
// Per item: for "archive" first the archive folder on the server (ensure_special_folder on a
// connection of its own; its failure does not stop the move, but a sign-in it could not make is the
// move's), then SELECT and the move to the item's target name, which for "junk" and "trash" is created
// on the server first; then the placeholders' server positions.
void run_special_move_job(std::shared_ptr<AppHandle> app, MailState& state,
                          const std::vector<SpecialMoveItem>& items, std::string_view role,
                          const MirrorJobOptions& options = {});

// Queues the account's waiting changes in the order made, the later of two changes of one flag of a
// message alone; a change already queued or being sent is left to that exchange. Called once the
// account signed in (the task, a manual synchronisation); the changes go on connections of their own,
// beside its folder passes, which only fetch what is new on the server and never take a flag of it over
// the user's, so that they do not undo a change still on its way; returns at once.
void replay_server_changes(std::shared_ptr<AppHandle> app, MailState& state, const std::string& account_id,
                           const MirrorJobOptions& options = {});

// The same, from a synchronisation that has just signed in with `connect` (its CA file and limits) and
// `oauth`. The exchanges share the handle's ownership when a shared pointer owns it, so that one still
// running when the program releases its own pointer does not outlive the handle.
void replay_after_sign_in(AppHandle& app, MailState& state, const std::string& account_id,
                          const ImapConnectOptions& connect, const OAuthNetwork& oauth);

// Runs the job of its kind; what the message commands are given in production.
using StartMirrorJob = std::function<void(std::shared_ptr<AppHandle> app, MailState& state, MirrorJob job)>;
StartMirrorJob mirror_job_starter(MirrorJobOptions options = {});

}  // namespace zx::mail
