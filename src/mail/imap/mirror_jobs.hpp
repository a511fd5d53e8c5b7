#pragma once
// The server mirror jobs: after a message command has changed the local store and answered, a job
// repeats the change on the account's IMAP server (flags, a move, a permanent deletion, a move by
// folder role). Each change is written down in the store first (server_changes_waiting.hpp), with the
// local rows it was made on, their UIDs and the folder's UIDVALIDITY, then the account's player
// (change_player.hpp) sends it, in the order made, after what waits before it, on its one session. A
// change the server could not be asked waits there, held, and is sent again when the account signs in
// again (`replay_server_changes`); while the account's credentials stand refused ("reauth_required")
// a change is only written down, so that no job signs in to be refused.
//
// Contract: each `run_*` function splits its input into (account, folder) groups, placeholders (UID 0)
// kept with their rows, writes them down and asks the accounts' players to play, then returns at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mail/imap/change_player.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/message_changes.hpp"

namespace zx::mail {

// One (account, source folder) unit of a move by folder role: the target mailbox's remote name and
// the UIDs, in the order of the moved messages (0 for a placeholder).
struct SpecialMoveItem {
  std::string account_id;
  std::string folder_id;
  std::string target_remote_name;
  std::vector<std::uint32_t> uids;
  std::vector<std::string> row_ids = {};  // the local rows, in the order of `uids`
  std::uint32_t uid_validity = 0;             // the source folder's, that `uids` were read under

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

// SELECT of the folder, UID STORE of the flag item.
void run_flag_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                  std::string_view flag_text, const MirrorJobOptions& options = {});
// SELECT of the group's folder, the move to `target_remote_name`, then the placeholders' server
// positions.
void run_move_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                  std::string_view target_remote_name, const MirrorJobOptions& options = {});
// SELECT, "+FLAGS.SILENT (\Deleted)", UID EXPUNGE of those UIDs when the server has UIDPLUS (never a
// plain EXPUNGE, which would also remove other clients' marked messages).
void run_delete_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                    const MirrorJobOptions& options = {});
// For "archive" first the archive folder on the server (its failure does not stop the move), then
// SELECT and the move to the item's target name, which for "junk" and "trash" is created on the server
// first; then the placeholders' server positions.
void run_special_move_job(std::shared_ptr<AppHandle> app, MailState& state,
                          const std::vector<SpecialMoveItem>& items, std::string_view role,
                          const MirrorJobOptions& options = {});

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

// Runs the job of its kind; what the message commands are given in production.
using StartMirrorJob = std::function<void(std::shared_ptr<AppHandle> app, MailState& state, MirrorJob job)>;
StartMirrorJob mirror_job_starter(MirrorJobOptions options = {});

}  // namespace zx::mail
