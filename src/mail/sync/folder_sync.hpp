#pragma once
// One synchronisation pass over one folder: the messages that arrived on the server since the last
// pass are fetched, parsed and stored, filing rules run over new inbox mail, and the folder's cursor
// and counts are brought up to date. A rule never moves a message into the inbox it sits in
// (rule_filing.hpp): its other actions apply and the message stays. A rule's move that the server refuses is
// not made locally: the message stays in the inbox, as on the server, and the refusal ("Modification non
// appliquee sur le serveur : ...") is kept as the folder's text, as a failure's is, until a pass ends without
// one. A move whose connection was lost (dropped, or past its time limit) may have been made: the pass fails
// before that message, and the next one asks whether the inbox still holds it. Gone, the local record
// follows the move the rule asked for; still there, it is fetched again and its rules run again. After
// a second loss on the same message the pass fails after it, so that the next one fetches the mail that
// came after it, and the move waits: the inbox's later passes try it again, further and further apart,
// until a span after its first loss (rule_moves_in_doubt.hpp); then it is given up, and told for as long
// as the message stays in the inbox (sync_problems.hpp).
//
// Contract: blocks the calling task. The session is used exclusively for the pass and the folder
// stays selected in it after any return that got past SELECT. Only one pass per account runs at a
// time (the manual synchronisation and the account task wait for each other). Errors are French
// sentences. No event is emitted: the callers announce what the outcome says.
//
// Failures: a pass that fails keeps what it stored (and answers its new mail with the failure, to be
// announced like a pass's own), moves the cursor past exactly that, and records its text with the
// folder's cursor (`last_error_fr`) until a pass ends well. A message the server
// answers for with OK but without the message is gone and passed. A message that cannot be had (a
// refusal, a missing body, a dropped or unreadable answer) stops the pass before it. It is kept as
// received (a minimal record) and the pass goes on only when the failure is its own: fetched alone,
// on a connection that stays usable, the server refuses it or leaves its body out while the same
// session hands over another message of the folder (a later one, else the newest one stored whole
// before it, or, that one gone from the server, one of the few stored before; in a folder holding no
// other message, while it answers another command), and this has gone on for the rule's span. The
// refused messages met right after it, a batch's worth at most, share that span and are kept with it. A
// dropped or timed-out connection, or a server that refuses every fetch, never keeps a message. The
// messages kept as received are asked for again, a few per pass, and replaced in place (same row,
// folder and local flags, every other field the whole message's, not new mail) when they come whole.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap/imap_session.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/records/folder_dto.hpp"
#include "mail/store/folders.hpp"

namespace zx::mail {

struct FolderSyncOutcome {
  // One id per message this pass stored for the first time, in the order stored. A message fetched
  // again (after an interrupted pass) is refreshed but not new.
  std::vector<std::string> new_message_ids;
  // Sender label and subject of the message chosen for the notification; empty when none was stored.
  std::string notify_from;
  std::string notify_subject;
  // A first synchronisation or one after a UIDVALIDITY reset: callers announce nothing then.
  bool initial_pass = false;
  // The server's UID of each new message, in the same order.
  std::vector<std::uint32_t> new_uids;
  // Besides storing new mail, the pass moved, replaced or removed messages the lists show.
  bool changed_listing = false;
};

// A pass that failed: why, and the new mail it stored before the failure, which stays stored and is
// announced like a pass's own.
struct FolderSyncFailure {
  // A failure that stored nothing.
  FolderSyncFailure(std::string why) : text(std::move(why)) {}  // NOLINT(google-explicit-constructor)
  FolderSyncFailure(std::string why, FolderSyncOutcome before)
      : text(std::move(why)), stored(std::move(before)) {}
  std::string text;
  FolderSyncOutcome stored;
};

// When a message the server will not hand over is kept as received.
struct KeepAsReceivedRule {
  // The span its own refusals must cover (tests shorten it).
  std::chrono::seconds after = std::chrono::minutes(10);
  // How many messages kept as received a pass of their folder asks for again.
  std::size_t asked_again_per_pass = 3;
};

std::expected<FolderSyncOutcome, FolderSyncFailure> sync_folder(ImapSession& session, const MailDb& db,
                                                                const std::filesystem::path& blobs_dir,
                                                                const AccountDto& account,
                                                                const FolderDto& folder,
                                                                const KeepAsReceivedRule& rule = {});

// One synchronisation at a time per account. The manual synchronisation and the account task each
// hold their own session; without this they could fetch and store the same folder at once, doubling
// the work and racing on the cursor.

using AccountSyncLock = std::unique_lock<std::timed_mutex>;

// A pass is bounded by its server's time limits; one still running after this long is stuck, and
// the caller gives up on this round rather than queue behind it.
inline constexpr std::chrono::minutes kAccountSyncWait{10};

// The account's lock, or none when another pass held it for all of `wait`.
std::optional<AccountSyncLock> lock_account_sync(std::string_view account_id,
                                                 std::chrono::milliseconds wait = kAccountSyncWait);

}  // namespace zx::mail
