#pragma once
// The server mirror jobs: after a message command has changed the local store and answered, a job
// repeats the change on the account's IMAP server (flags, a move, a permanent deletion, a move by
// folder role). Fire-and-forget: nobody waits for a job and a change the server refuses is not tried
// again. A group that fails on the server's side puts the account's status to "error" with the
// failure's text (the account's "mail:sync-status"), so that the user does not take the local change
// for the server's; a refused credential is reported as the synchronisation reports it. Moves give
// their placeholders the server's UIDs when the server says them (COPYUID), so that the next
// synchronisation of the target finds each message rather than storing it a second time.
//
// Contract: each `run_*` function splits its input into (account, folder) groups, leaving out
// messages without a server UID (0), and queues one exchange per group on the state's mirror queue
// (MailState::post_mirror_work: a few exchanges per account at once, one at a time per folder, the
// rest waiting), then returns at once. An exchange reads the account and the folder from the main
// database, resolves the credential, and opens its own connection; any failure ends that group only.
// Each exchange is bounded as a whole by `exchange_limit`, and the state's shutdown ends it at once.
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
// Per group: select_and_move from the group's folder to `target_remote_name`, then the placeholders'
// server positions.
void run_move_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                  std::string_view target_remote_name, const MirrorJobOptions& options = {});
// Per group: SELECT, "+FLAGS.SILENT (\Deleted)", UID EXPUNGE of those UIDs when the server has
// UIDPLUS (never a plain EXPUNGE, which would also remove other clients' marked messages), LOGOUT.
// A refused flag store ends the group without expunge or LOGOUT.
void run_delete_job(std::shared_ptr<AppHandle> app, MailState& state, const MessageRefs& rows,
                    const MirrorJobOptions& options = {});
// Per item: for "archive" first the archive folder on the server (ensure_special_folder on a
// connection of its own; its failure does not stop the move), then select_and_move to the item's
// target name, which for "junk" and "trash" is created on the server first; then the placeholders'
// server positions.
void run_special_move_job(std::shared_ptr<AppHandle> app, MailState& state,
                          const std::vector<SpecialMoveItem>& items, std::string_view role,
                          const MirrorJobOptions& options = {});

// Runs the job of its kind; what the message commands are given in production.
using StartMirrorJob = std::function<void(std::shared_ptr<AppHandle> app, MailState& state, MirrorJob job)>;
StartMirrorJob mirror_job_starter(MirrorJobOptions options = {});

}  // namespace zx::mail
