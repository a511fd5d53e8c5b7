#pragma once
// How an account's waiting changes (server_changes_waiting.hpp) go to the server: in the order made, the
// consecutive changes of one folder that the server can take as one gathered into a batch. Consecutive
// flag changes of a folder become one UID STORE per flag item, the later change of a flag of a message
// alone (read then unread sends "unread" once); consecutive moves of a folder to one target become one
// move; consecutive permanent deletions of a folder, one deletion. Nothing is gathered across a change
// of another kind or folder, so that a change still follows what came before it on its messages.
//
// Pure functions; no I/O. Sent copies are not folder changes: the caller leaves them out.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mail/store/server_changes_waiting.hpp"

namespace zx::mail {

// A message as the change names it: its UID when it had one, and its local row.
struct ChangedMessage {
  std::uint32_t uid = 0;            // kPlaceholderUid: its UID is told when its move is played
  std::string row_id;               // the local row (messages.id)
  std::string message_id_hdr = {};  // its Message-ID header, to find it again; empty when unknown
  bool operator==(const ChangedMessage&) const = default;
};

// One UID STORE item and its messages.
struct FlagStore {
  std::string item;
  std::vector<ChangedMessage> messages;
  bool operator==(const FlagStore&) const = default;
};

struct ChangeBatch {
  std::string folder_id;
  std::string kind;    // kWaitingFlags, kWaitingMove, kWaitingDelete or a role
  std::string target;  // a move's target remote name
  std::uint32_t uid_validity = 0;
  std::vector<std::int64_t> seqs;        // the changes gathered, in the order made
  std::vector<FlagStore> stores;         // flag changes
  std::vector<ChangedMessage> messages;  // moves and deletions, each message once
  bool move_sent = false;                // a move of it was sent, its answer lost
  bool operator==(const ChangeBatch&) const = default;
};

std::vector<ChangeBatch> plan_change_batches(std::span<const WaitingServerChange> changes);

// The flag a UID STORE item changes and whether it sets it: "+FLAGS.SILENT (\Seen)" is ("(\Seen)", true).
struct FlagChange {
  std::string flag;
  bool set = false;
};
FlagChange flag_change_of(std::string_view item);

}  // namespace zx::mail
