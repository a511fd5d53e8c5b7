#pragma once
// What the journal of changes waiting for the server holds: what the user changed that the account's server
// has not been told yet (a flag change, a move, a permanent deletion, a move by folder role, a Sent copy to
// file). A change is written before it is sent, in the transaction of the local change it repeats
// (message_changes.hpp), and kept by message: the change's row (its kind, folder and target, and its own
// pace: how many tries left it waiting, when it may be tried next, why it waits) over one row per message
// (its local row, its UID and UIDVALIDITY as last known, its Message-ID, and what is known of it). An
// outcome is written per message, and a change goes once it holds no message. Kept in the store so that a
// restart keeps it; a change goes with its account, and with its folder.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::mail {

// A placeholder is a local row whose move waits for the server: the store lists it where the user put it
// under a negative `imap_uid` (message_changes.hpp), and the journal names it by this UID until the move
// is played and the server tells the real one.
inline constexpr std::uint32_t kPlaceholderUid = 0;

// What a waiting change does on the server.
inline constexpr std::string_view kWaitingFlags = "flags";         // `target`: the UID STORE item
inline constexpr std::string_view kWaitingMove = "move";           // `target`: the target's remote name
inline constexpr std::string_view kWaitingDelete = "delete";       // permanent deletion
inline constexpr std::string_view kWaitingSentCopy = "sent_copy";  // `target`: the outbox item's id
// A move by folder role is kept under its role ("archive", "trash", "junk", "inbox"), `target` the
// target's remote name.

// A move, by its verb or by its target's role.
bool is_waiting_move(std::string_view kind);

// What is known of one message of a change. Stored as its number: never renumber.
enum class MessageKnown : std::int64_t {
  ToSend = 0,  // not sent, or known not made: sent when its change is played
  // Its move (or the copy of a move) was sent and no answer came: the server may have made it, and it is
  // looked for (in its folder by UID, in the target by Message-ID at or above its `target_uid_next`)
  // before it is sent again.
  SentNotKnown = 1,
  // Named under a former UIDVALIDITY of its folder and found again there by its Message-ID: `uid` and
  // `uid_validity` are the folder's now.
  LookedUp = 2,
  // Copied into the move's target (a server without MOVE) at `placed_uid`: what is left is to mark it
  // deleted in its folder and expunge it there.
  Copied = 3,
  // Marked deleted in its folder; its UID EXPUNGE is what is left (refused for a while or unanswered).
  ExpungeLeft = 4,
  // Looked up in its folder made anew: not there, or there several times (none is taken). Told and
  // taken back when its change is played.
  NotFound = 5,
  Several = 6,
};

// The `next_try_at` of a change that follows another: never due by itself.
inline constexpr std::int64_t kFollowing = std::numeric_limits<std::int64_t>::max();

// One message of a change, as the journal keeps it.
struct JournalMessage {
  std::string row_id;               // the local row (messages.id), which may be gone (a deletion)
  std::uint32_t uid = 0;            // kPlaceholderUid while its UID is not known (its move waits)
  std::uint32_t uid_validity = 0;   // its folder's, that `uid` was read under; 0: none known
  std::string message_id_hdr = {};  // its Message-ID header as written with the change ('' if none)
  MessageKnown known = MessageKnown::ToSend;
  std::uint32_t placed_uid = 0;  // Copied: its copy's UID in the target (under the change's target)
  // Its move sent: the target's UIDNEXT the server told right before the command that may have filed it
  // there; a copy the server put there after the command has a UID at or above it. 0: not known. Each
  // message its own: a change's messages sent on several tries were sent against several marks. For a
  // placeholder (a move brought it to this change's folder without the server saying where), that folder's
  // UIDNEXT before that move: its UID there is at or above it.
  std::uint32_t target_uid_next = 0;
  bool operator==(const JournalMessage&) const = default;
};

// One message of a change by its place in the journal.
struct JournalSpot {
  std::int64_t seq = 0;
  std::int64_t position = 0;
  bool operator==(const JournalSpot&) const = default;
  auto operator<=>(const JournalSpot&) const = default;
};

struct WaitingServerChange {
  std::int64_t seq = 0;  // the order made; given by the store
  std::string account_id;
  std::optional<std::string> folder_id;  // the messages' folder; none for a Sent copy
  std::string kind;
  std::string target;
  // Its messages, in the order given (a Sent copy has none). Their positions are their indexes when
  // written; a message forgotten leaves its neighbours' positions as they were.
  std::vector<JournalMessage> messages = {};
  std::vector<std::int64_t> positions = {};  // beside `messages`, as read; ignored when written
  // The server could not be told it yet, and the account counts it as waiting. Written so at once,
  // whatever is given, while the account's sign-in stands refused ("reauth_required").
  bool held = false;
  // Its own pace: how many tries left it waiting on an outcome not known, and when it may be tried next
  // (milliseconds since the epoch; 0: at once, never paused).
  std::int64_t tries = 0;
  std::int64_t next_try_at = 0;
  // Its folder would not open: the folder's later changes, and the moves into it, wait with it.
  bool folder_waits = false;
  // The change it follows, made before it on one of its messages or in a folder that would not open: it
  // is due once that one is made, or names fewer messages, or opens its folder (`next_try_at` is then
  // kFollowing). 0: none.
  std::int64_t waits_on = 0;

  bool operator==(const WaitingServerChange&) const = default;
};

// The change's message at index `i` by its place in the journal.
JournalSpot spot_of(const WaitingServerChange& change, std::size_t i);

}  // namespace zx::mail
