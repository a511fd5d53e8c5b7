#include "mail/outbox/waiting_copy_retry.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

#include "mail/outbox/server_change_claims.hpp"
#include "mail/outbox/waiting_sent_copies.hpp"
#include "mail/store/journal/journal_changes.hpp"

namespace zx::mail {
namespace {

using Pausing = std::pair<const MailState*, std::string>;

std::mutex retry_guard;
CopyRetryPauses& pauses_slot() {  // guarded by retry_guard
  static CopyRetryPauses pauses;
  return pauses;
}
// The accounts whose copies wait out a pause, told apart by their state as claims are.
std::set<Pausing>& pausing() {  // guarded by retry_guard
  static std::set<Pausing> accounts;
  return accounts;
}

CopyRetryPauses current_pauses() {
  const std::lock_guard hold(retry_guard);
  return pauses_slot();
}

// The account's one pause, let go when its task lets it go or when the task, dropped unstarted by a
// state shutting down, is released: a later state at the same address may pause again.
class PauseMark {
 public:
  static std::shared_ptr<PauseMark> take(const MailState& state, const std::string& account_id) {
    const std::lock_guard hold(retry_guard);
    Pausing key{&state, account_id};
    if (!pausing().insert(key).second) return nullptr;
    return std::shared_ptr<PauseMark>(new PauseMark(std::move(key)));
  }
  PauseMark(const PauseMark&) = delete;
  PauseMark& operator=(const PauseMark&) = delete;
  ~PauseMark() { release(); }

  void release() {
    const std::lock_guard hold(retry_guard);
    if (released_) return;
    released_ = true;
    pausing().erase(key_);
  }

 private:
  explicit PauseMark(Pausing key) : key_(std::move(key)) {}

  Pausing key_;
  bool released_ = false;  // guarded by retry_guard
};

// Whether the pause ran out; false when the state stopped first.
bool paused(std::chrono::milliseconds pause, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  (void)never.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

// Tries the account's waiting copies one after another, in the order they were written; answers whether
// one was left waiting. The first left so ends the round: the server out of reach, not answering or
// saying try again would leave each of the others so too, each after its own time limit, while the
// round holds the account's copies. A copy already queued or being filed (a sign-in's replay, a send)
// is left to that filing.
bool left_one_waiting(AppHandle& app, MailState& state, const std::string& account_id,
                      const std::stop_token& stop) {
  auto waiting = waiting_server_changes(state.db(), account_id);
  if (!waiting) return false;
  for (const WaitingServerChange& change : *waiting) {
    if (stop.stop_requested()) return false;
    if (change.kind != kWaitingSentCopy) continue;
    const HeldClaim claim = ServerChangeClaim::take(state, change.seq);
    if (!claim) continue;
    if (file_claimed_copy(app, state, change.seq, change.account_id, change.target, claim, stop) ==
        WaitingCopyEnd::Waits)
      return true;
  }
  return false;
}

// One round, on the copies' lane as every filing of a copy; one left waiting pauses again, longer.
void try_again(const std::shared_ptr<AppHandle>& app, MailState& state, const std::string& account_id,
               int retry) {
  if (state.is_demo_mode()) return;
  state.post_mirror_work(account_id, std::string(kSentCopiesLane),
                         [app, &state, account_id, retry](std::stop_token stop) {
                           if (left_one_waiting(*app, state, account_id, stop) && !stop.stop_requested())
                             try_waiting_copies_later(app, state, account_id, retry);
                         });
}

}  // namespace

std::optional<std::chrono::milliseconds> copy_retry_pause(const CopyRetryPauses& pauses, int retry) {
  if (retry < 1 || retry > pauses.retries) return std::nullopt;
  return pauses.first * (std::int64_t{1} << std::min(retry - 1, 20));
}

void set_copy_retry_pauses(CopyRetryPauses pauses) {
  const std::lock_guard hold(retry_guard);
  pauses_slot() = pauses;
}

void try_waiting_copies_later(const std::shared_ptr<AppHandle>& app, MailState& state,
                              const std::string& account_id, int retry) {
  const auto pause = copy_retry_pause(current_pauses(), retry + 1);
  if (!pause) return;
  auto mark = PauseMark::take(state, account_id);
  if (!mark) return;
  state.tasks().spawn([app, &state, account_id, retry, pause = *pause, mark](std::stop_token stop) {
    if (!paused(pause, stop)) return;
    // Let go first: a try that leaves a copy waiting pauses again, longer.
    mark->release();
    try_again(app, state, account_id, retry + 1);
  });
}

}  // namespace zx::mail
