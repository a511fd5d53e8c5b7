#pragma once
// The changes an account's player leaves waiting on an outcome not known while it plays the others
// (change_player.hpp). A batch (change_batches.hpp) whose outcome the server left unknown on a session
// still usable parks what it holds back: its messages and the folders named for it (the folder that
// would not open; a move's target). A later batch that names a parked message, or needs a parked folder
// open, is parked with it and its messages added, so that the changes of one message, and those of a
// folder that will not open, keep the order made; every other batch is played as if the parked ones
// were not there. Each parked change keeps the text that tells why it waits.
//
// Pure; no I/O. Owned by one player; not thread-safe.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mail/changes/change_batches.hpp"

namespace zx::mail {

class ParkedChanges {
 public:
  // A change parked, and why it waits.
  struct Parked {
    std::int64_t seq = 0;
    std::string why;
    bool operator==(const Parked&) const = default;
  };

  // Why `batch`, which needs the folders `mailboxes` open (remote names), must wait: the text of the
  // first parked message or folder it names. None when it may be played.
  std::optional<std::string> holding(const ChangeBatch& batch, std::span<const std::string> mailboxes) const;

  // Parks the batch's changes and messages, and the folders `mailboxes` (remote names), told by `why`.
  void park_batch(const ChangeBatch& batch, std::span<const std::string> mailboxes, const std::string& why);
  // Parks these changes alone and their messages (the rest of their batch was played).
  void park_changes(std::span<const WaitingServerChange> changes, const std::string& why);

  bool empty() const { return !parked_any_; }
  // Forgets what was parked: the changes are played again in the order made.
  void clear();
  // The changes parked since the last call, in the order parked.
  std::vector<Parked> take_newly_parked();

 private:
  std::map<std::string, std::string> rows_;       // local row -> why it waits
  std::map<std::string, std::string> mailboxes_;  // remote name -> why it waits
  std::vector<Parked> newly_parked_;
  bool parked_any_ = false;
};

}  // namespace zx::mail
