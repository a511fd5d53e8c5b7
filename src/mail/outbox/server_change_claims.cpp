/*
 * Keeps one process-wide set of state address and seq pairs under a mutex: a pair in it is a
 * claimed change.
 */
#include "mail/outbox/server_change_claims.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace zx::mail {
namespace {

using InFlight = std::pair<const MailState*, std::int64_t>;
std::mutex in_flight_guard;
std::set<InFlight> in_flight;

}  // namespace

std::shared_ptr<ServerChangeClaim> ServerChangeClaim::take(const MailState& state, std::int64_t seq) {
  {
    const std::lock_guard hold(in_flight_guard);
    if (!in_flight.insert({&state, seq}).second) return nullptr;
  }
  return std::shared_ptr<ServerChangeClaim>(new ServerChangeClaim(&state, seq));
}

ServerChangeClaim::~ServerChangeClaim() {
  release();
}

void ServerChangeClaim::release() {
  const std::lock_guard hold(in_flight_guard);
  // The destructor comes here again after an explicit release; without this check it could erase a
  // newer claim on the same pair.
  if (released_) return;
  released_ = true;
  in_flight.erase({state_, seq_});
}

}  // namespace zx::mail
