#pragma once
// The synchronisation the user asks for: every account (or one), each over a fresh connection, its
// folder list refreshed and its special folders (or one named folder) brought up to date, new inbox
// mail announced, then the retention purge. It also wakes the outbox sender; in demo mode that is
// all it does.
//
// Contract: blocks the command's thread; accounts one after the other, folders one after the other.
// Works on the main database, whatever mode the pages are in. An account whose sign-in (its task's,
// another press's) is under way waits for it (sign_in_turns.hpp): a refusal it met is the press's
// answer for that account, without one more failed sign-in at the server; the session the task's
// opened is the press's, so that the press costs that one sign-in; after another press's the press
// signs in at once. A press that waited for the task's sign-in ends with the task: the account
// removed or turned off meanwhile, or the program's stop, leave it without a sign-in or a status
// written. An account found removed or turned off when the press would sign in itself is not signed
// in to either.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "mail/state/command_body.hpp"
#include "mail/sync/account_sync.hpp"

namespace zx::mail {

struct SyncNowResultDto {
  bool ok = true;
  std::int64_t synced_at = 0;
  std::uint64_t new_count = 0;
};

std::string serialize_sync_now_result(const SyncNowResultDto& result);

// Told of each account whose task is to be started again at once (the command does so), as its wait no
// longer fits what the account now reads: one that read its credentials refused or its server out of
// reach and signed in now, and one that read its credentials refused and whose server is now out of
// reach, which is tried again within the reconnection's wait (a minute at most) rather than the long
// wait after a refusal.
using StartTaskAgain = std::function<void(const std::string& account_id)>;

// "INTERNAL" when the accounts cannot be read; "NETWORK" (retryable) with "folder : text" when a folder
// could not be brought up to date, or with the last failing account's text when some account failed
// and nothing new was stored at all.
std::expected<SyncNowResultDto, CommandError> run_sync_now(AppHandle& app, MailState& state,
                                                           const std::optional<std::string>& account_id,
                                                           const std::optional<std::string>& folder_id,
                                                           const AccountSyncOptions& options = {},
                                                           const StartTaskAgain& start_task_again = {});

}  // namespace zx::mail
