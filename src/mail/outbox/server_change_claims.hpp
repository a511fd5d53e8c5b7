#pragma once
// The waiting Sent copies (journal_entries.hpp) queued on a state's mirror queue or being filed: a
// replay passes over them, so that no copy goes to the server twice at once. Claims are told apart by
// the state that files them, so that two states in one process never hold back each other's copies.
//
// Contract: thread-safe. A claim is released once, by `release` or by the destruction of its last
// holder, whichever comes first; work that holds it and is dropped unrun (the state's queue shutting
// down) thus releases it too, so that a later state at the same address sends the change.
#include <cstdint>
#include <memory>

#include "mail/state/mail_state.hpp"

namespace zx::mail {

class ServerChangeClaim {
 public:
  // The claim of the state's change `seq`; null when it is claimed already.
  static std::shared_ptr<ServerChangeClaim> take(const MailState& state, std::int64_t seq);

  ServerChangeClaim(const ServerChangeClaim&) = delete;
  ServerChangeClaim& operator=(const ServerChangeClaim&) = delete;
  ~ServerChangeClaim();

  void release();

 private:
  ServerChangeClaim(const MailState* state, std::int64_t seq) : state_(state), seq_(seq) {}

  const MailState* state_;  // only told apart by address: never read
  std::int64_t seq_;
  bool released_ = false;  // guarded by the claims' mutex
};

using HeldClaim = std::shared_ptr<ServerChangeClaim>;

}  // namespace zx::mail
