#pragma once
// How an account's waiting changes (journal_entries.hpp) go to the server: the consecutive changes of one
// folder that the server can take as one gathered into a batch, formed at play time and never written
// back. Consecutive flag changes of a folder become one UID STORE per flag item, the later change of a
// flag of a message alone (read then unread sends "unread" once, and its message stands for both);
// consecutive moves of a folder to one target become one move; consecutive permanent deletions of a
// folder, one deletion. Nothing is gathered across a change of another kind or folder, so that a change
// still follows what came before it on its messages. Each message of a batch keeps what the journal knows
// of it and the journal rows it stands for, so that its outcome is written per message.
//
// Pure functions; no I/O. Sent copies are not folder changes: they are left out.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mail/store/journal/journal_entries.hpp"

namespace zx::mail {

// A message as the batch names it.
struct ChangedMessage {
  std::uint32_t uid = 0;  // kPlaceholderUid: its UID is told when its move is played
  std::string row_id;     // the local row (messages.id)
  std::string message_id_hdr = {};
  std::uint32_t uid_validity = 0;  // that `uid` was read under; 0: none known
  MessageKnown known = MessageKnown::ToSend;
  std::uint32_t placed_uid = 0;         // Copied: its copy's UID in the target
  std::uint32_t target_uid_next = 0;    // a move sent: the target's UIDNEXT before it went; 0: not known
  std::vector<JournalSpot> spots = {};  // the journal's rows it stands for, in the order made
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
  std::string kind;                      // kWaitingFlags, kWaitingMove, kWaitingDelete or a role
  std::string target;                    // a move's target remote name
  std::vector<std::int64_t> seqs;        // the changes gathered, in the order made
  std::vector<FlagStore> stores;         // flag changes
  std::vector<ChangedMessage> messages;  // moves and deletions, each message once
  bool operator==(const ChangeBatch&) const = default;
};

std::vector<ChangeBatch> plan_change_batches(std::span<const WaitingServerChange> changes);

// Every journal row the batch stands for.
std::vector<JournalSpot> spots_of(const ChangeBatch& batch);
// Every local row the batch names, each once.
std::vector<std::string> rows_of(const ChangeBatch& batch);

// The flag a UID STORE item changes and whether it sets it: "+FLAGS.SILENT (\Seen)" is ("(\Seen)", true).
struct FlagChange {
  std::string flag;
  bool set = false;
};
FlagChange flag_change_of(std::string_view item);

}  // namespace zx::mail
