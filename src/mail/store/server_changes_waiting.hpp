#pragma once
// What the user changed that the account's server has not been told yet: a flag change, a move, a
// permanent deletion, a move by folder role, a Sent copy to file. A change is written before it is sent
// and forgotten once the server took it, refused it for a reason of its own, or no longer holds its
// messages; a change the server could not be asked (out of reach, a refused sign-in, the program ended
// first) stays, and is sent again in the order made when the account signs in again. Kept in the store
// so that a restart keeps it. A row goes with its account, and with its folder. Same conventions as
// accounts.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/mail_db.hpp"

namespace zx::mail {

// What a waiting change does on the server.
inline constexpr std::string_view kWaitingFlags = "flags";         // `target`: the UID STORE item
inline constexpr std::string_view kWaitingMove = "move";           // `target`: the target's remote name
inline constexpr std::string_view kWaitingDelete = "delete";       // permanent deletion
inline constexpr std::string_view kWaitingSentCopy = "sent_copy";  // `target`: the outbox item's id
// A move by folder role is kept under its role ("archive", "trash", "junk", "inbox"), `target` the
// target's remote name.

struct WaitingServerChange {
  std::int64_t seq = 0;  // the order made; given by the store
  std::string account_id;
  std::optional<std::string> folder_id;  // the messages' folder before the change; none for a Sent copy
  std::string kind;
  std::string target;
  std::vector<std::uint32_t> uids;
  std::vector<std::string> message_ids;  // the local rows, in the order of `uids`

  bool operator==(const WaitingServerChange&) const = default;
};

// Writes the change (its `seq` ignored); answers its place in the order made.
StoreResult<std::int64_t> save_waiting_server_change(const MailDb& db, const WaitingServerChange& change);

// The account's changes, in the order made.
StoreResult<std::vector<WaitingServerChange>> waiting_server_changes(const MailDb& db,
                                                                     std::string_view account_id);

// The account's changes of the folder up to `seq` included, in the order made.
StoreResult<std::vector<WaitingServerChange>> waiting_folder_changes_until(const MailDb& db,
                                                                           std::string_view account_id,
                                                                           std::string_view folder_id,
                                                                           std::int64_t seq);

// Whether the change is still waiting (not forgotten meanwhile).
StoreResult<bool> server_change_waits(const MailDb& db, std::int64_t seq);

StoreResult<void> forget_waiting_server_change(const MailDb& db, std::int64_t seq);

// The flag changes among `changes` reduced to what the server must still be told: of two changes of
// the same flag of a message, only the later is sent (read then unread sends "unread" once). Other
// kinds, and changes then left without a message, are kept as they are, in the same order.
std::vector<WaitingServerChange> latest_flag_changes(std::vector<WaitingServerChange> changes);

}  // namespace zx::mail
