#pragma once
// The background synchronisation task of one account: connect, refresh the folder list, bring the
// inbox up to date, then wait on the inbox (IDLE, or NOOP polls on a server without it) and bring it
// up to date again whenever the server reports a change, announcing new mail to the pages, the tray
// and the desktop. Failures reconnect after a wait that doubles from 2 s to 60 s, and that starts again
// from 2 s once a pass, whether it failed or not, brought mail or moved on, or once a connection served:
// it brought the inbox current and then held it (`kServedFor`, or a NOOP answered), so that a network
// that drops idle connections every half minute costs no more than the first wait; a server that lets
// no connection last (ending every IDLE at once, say) is asked again less and less often, as one out
// of reach is. A sign-in whose credentials the server refused is tried again only after
// `kRefusedSignInWait`, so that the task alone never gets the user locked out by a server that counts
// failed sign-ins; a new task (the account added again, a restart) tries at once, as does the one a
// manual synchronisation starts again when it signs in, or when it finds the server out of reach
// (sync_now.hpp), the account then reading "offline"; so too when a Sent copy is filed on the server after
// the task lost its session or began the sign-in that failed (account_status.hpp): a copy the server
// answered without filing it keeps its own pace. The task signs in in turn with the manual
// synchronisations (sign_in_turns.hpp): one under way is waited for, and its refusal is the task's; the
// session of its own that a press waited for goes to that press, and the task signs in again. A failed
// inbox pass, whose text
// the account's status shows (sync_problems.hpp) until a pass ends well, is tried again
// after the same wait: on the same session while it stays usable, else on a new connection (the mail
// a retry brings is announced, except what the server held before the connection's first pass).
// After each inbox pass that ends well, the other folders whose last pass failed or that hold
// messages kept as received are passed once; mail the inbox reports when selected again after them is
// brought in at once. Every `retry_interval` while it waits (on the steady clock), the task looks in
// the store, without a word to the server, whether there are any (or kept records in the inbox),
// whoever recorded them: a manual synchronisation, a pass of its own. When there are, a quiet inbox is
// passed again with them, so that the account's status clears by itself once their fault is gone.
// A rule's move that waits for a later pass (rule_moves_in_doubt.hpp) ends the wait at its due time,
// and the inbox is passed then. Whatever a pass changed that no announcement told the pages is sent to
// them all the same (`show_changes`).
//
// Threads: runs on the thread `MailState::start_account_worker` gives it, on the main database (also
// in demo mode). It owns its IMAP session. Stopping: the token is watched at the start of every pass,
// during the connection, every wait and right around each IDLE round; a stop ends the task within a
// second, after LOGOUT when a session is open (a stop source released without a stop, which no wait
// sees, at the end of the current wait or slice of an IDLE round). The folder passes do not watch it:
// a stop during one takes effect when it ends.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail/auth/token_requests.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/state/account_status.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/sync/folder_sync.hpp"

namespace zx::mail {

// Waiting on the selected mailbox for the server to report a change: one IDLE round (RFC 2177), or,
// on a server without IDLE, one NOOP poll after a quiet interval.
//
// Contract: blocks the calling task; borrows the caller's session with a mailbox selected. A failure
// answers a French sentence and leaves the session unfit for use (the caller drops it). A stop ends
// the wait early and answers no new data; the caller then checks its token.
inline constexpr std::chrono::milliseconds kIdleMaxWait{1'200'000};

// What an IDLE round ends with. `Cut` when the caller ended it at the end of a slice.
enum class IdleEnd { Quiet, NewData, Refused, Cut };

// A round's wait cut into slices: each ends at the time `slice_end` answers when it begins, or at the
// round's end when that comes first; at the end of each quiet one, `end_round` tells whether the round
// ends there. Nothing is sent between slices, so a round that goes on costs nothing on the wire.
// Without `end_round` the round is one wait.
struct IdleSlices {
  std::function<std::chrono::steady_clock::time_point()> slice_end;
  std::function<bool()> end_round;
};

// IDLE, the wait (at most `max_wait`, or until `stop`), DONE. `Refused` when the server answers the
// IDLE command with NO or BAD: the session is still usable and the caller polls instead.
std::expected<IdleEnd, std::string> idle_once(ImapSession& session, std::stop_token stop,
                                              std::chrono::milliseconds max_wait = kIdleMaxWait,
                                              const IdleSlices& slices = {});

// Waits `interval` (false from `wait` when stopped ends the poll with no new data), then NOOP: true
// when the server reported anything besides the completion.
using StopWait = std::function<bool(std::chrono::milliseconds delay, std::stop_token stop)>;
std::expected<bool, std::string> noop_poll(ImapSession& session, std::stop_token stop,
                                           std::chrono::milliseconds interval, const StopWait& wait);

// Waits on the real clock for `delay` or until `stop` (or a released stop source); false when stopped.
bool wait_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop);

// One folder pass, as `sync_folder` makes it.
using FolderSyncFn = std::function<std::expected<FolderSyncOutcome, FolderSyncFailure>(
    ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&, const FolderDto&)>;

inline constexpr std::chrono::seconds kFirstBackOff{2};
inline constexpr std::chrono::seconds kLongestBackOff{60};
// A connection that keeps its inbox current this long, once the inbox is brought current, has served:
// when it goes, the next one comes after the first wait. Longer than a server that ends every IDLE as
// soon as it is asked takes to do so, shorter than the half minute after which networks drop idle
// connections.
inline constexpr std::chrono::seconds kServedFor{10};
// The wait after the server refused the credentials: one try (one failed sign-in, see imap_connect.hpp)
// in any ten minutes stays below the five failed sign-ins in ten minutes after which servers commonly
// shut the address out, for every device behind it, while the password stays wrong.
inline constexpr std::chrono::minutes kRefusedSignInWait{15};
// A server without IDLE is asked with NOOP this often: new mail shows within a minute, and an idle
// account still costs one short command a minute.
inline constexpr std::chrono::seconds kNoopPollInterval{60};
// The task looks this often, in the store, for a folder that keeps an error or holds messages kept as
// received; while there is one, a quiet inbox still brings a pass of them this often, so that their
// status clears within minutes of the server healing, however the failure arose. Counted on the
// steady clock from the last look or pass, whatever the IDLE rounds and polls in between.
inline constexpr std::chrono::minutes kRetryInterval{4};

struct AccountSyncOptions {
  ImapConnectOptions connect;  // tests: CA file and limits; the task sets the stop token
  FolderSyncFn sync_folder;    // none: the real folder pass, with `keep_as_received`
  KeepAsReceivedRule keep_as_received;
  StopWait wait;  // none: the real clock (tests give a virtual one)
  std::chrono::milliseconds idle_wait = kIdleMaxWait;
  std::chrono::milliseconds noop_poll_interval = kNoopPollInterval;
  std::chrono::milliseconds retry_interval = kRetryInterval;
  std::chrono::milliseconds served_for = kServedFor;
  OAuthNetwork oauth;  // tests only
};

// The task body. Ends when stopped, or when the account is gone, disabled, unusable (unknown security
// text) or has no inbox; nothing is reported then.
void run_account_sync(std::stop_token stop, MailState& state, const std::string& account_id, AppHandle& app,
                      const AccountSyncOptions& options = {});

// The task that start_account_worker runs, for MailState::set_account_task.
AccountTask account_sync_task(AccountSyncOptions options = {});

// The folder pass of the running program.
FolderSyncFn real_folder_sync(KeepAsReceivedRule rule = {});

// Emits "mail:new-messages" and shows the notification for a pass that stored new inbox mail;
// nothing for an empty or initial pass. True when announced.
bool announce_new_mail(AppHandle& app, const AccountDto& account, const FolderDto& inbox,
                       const FolderSyncOutcome& outcome);

// Whether the pass stored, moved, replaced or removed anything the lists show.
bool changed_anything(const FolderSyncOutcome& outcome);

// A pass's changes that no announcement brings to the pages (mail that came while the connection was
// down, a rule's move followed, a folder started over) are sent as "mail:messages-changed", so that the
// lists open on them show them at once; a pass that changed nothing sends nothing.
void show_changes(AppHandle& app, const AccountDto& account, const FolderSyncOutcome& outcome,
                  bool announced);

}  // namespace zx::mail
