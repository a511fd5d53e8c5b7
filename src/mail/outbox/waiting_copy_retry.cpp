#include "mail/outbox/waiting_copy_retry.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "mail/outbox/server_change_claims.hpp"
#include "mail/outbox/waiting_sent_copies.hpp"
#include "mail/store/journal/journal_changes.hpp"

namespace zx::mail {
namespace {

using Clock = std::chrono::steady_clock;

// One copy's pace: how many tries again it had since its pace started, and when the next is due.
struct CopyPace {
  int retries_done = 0;
  Clock::time_point due;
  bool spent = false;  // no try of its own follows: it waits for the next sign-in
};

// The paces of an account's copies, kept by the account's retries task and the round it queued: gone
// with both, so that a later state at the same address starts afresh.
struct AccountPaces {
  std::map<std::int64_t, CopyPace> copies;  // by the copy's entry; guarded by retry_guard
  bool round_queued = false;                // a round waits on the copies' lane or runs; retry_guard
  bool moved = false;                       // a pace moved since the task last looked; retry_guard
  bool ended = false;                       // the task has ended: a new pace makes a new task; retry_guard
};

using Pacing = std::pair<const MailState*, std::string>;

std::mutex retry_guard;
std::condition_variable_any paces_moved;

CopyRetryPauses& pauses_slot() {  // guarded by retry_guard
  static CopyRetryPauses pauses;
  return pauses;
}

std::map<Pacing, std::weak_ptr<AccountPaces>>& pacings() {  // guarded by retry_guard
  static std::map<Pacing, std::weak_ptr<AccountPaces>> accounts;
  return accounts;
}

CopyRetryPauses current_pauses() {
  const std::lock_guard hold(retry_guard);
  return pauses_slot();
}

// The first try due among the copies that have one to come; none when no copy has.
std::optional<Clock::time_point> first_due(const AccountPaces& paces) {  // with retry_guard held
  std::optional<Clock::time_point> first;
  for (const auto& [seq, pace] : paces.copies)
    if (!pace.spent && (!first || pace.due < *first)) first = pace.due;
  return first;
}

// The round's mark on the account's paces: let go when the round ends, or when the queue drops it unrun
// (the state shutting down), so that the task looks again.
class QueuedRound {
 public:
  explicit QueuedRound(std::shared_ptr<AccountPaces> paces) : paces_(std::move(paces)) {}
  QueuedRound(const QueuedRound&) = delete;
  QueuedRound& operator=(const QueuedRound&) = delete;
  ~QueuedRound() {
    {
      const std::lock_guard hold(retry_guard);
      paces_->round_queued = false;
      paces_->moved = true;
    }
    paces_moved.notify_all();
  }
  AccountPaces& paces() const { return *paces_; }

 private:
  std::shared_ptr<AccountPaces> paces_;
};

// After a round's try of the copy `seq` (its `retries_done` before it) left it waiting: its next try
// after the next pause, or none once they are spent. Answers when that is, or, spent, the last pause
// from now.
Clock::time_point pace_after_try(AccountPaces& paces, std::int64_t seq, int retries_done,
                                 const CopyRetryPauses& pauses) {  // with retry_guard held
  CopyPace& pace = paces.copies[seq];
  pace.retries_done = retries_done + 1;
  const auto next = copy_retry_pause(pauses, pace.retries_done + 1);
  const auto last = copy_retry_pause(pauses, pace.retries_done).value_or(pauses.first);
  pace.spent = !next;
  pace.due = Clock::now() + next.value_or(last);
  return pace.due;
}

// Tries each of the account's copies whose try is due, one after another, in the order they were written.
// A copy left waiting for a fault of its own waits for its own next try, and the round goes on; one that
// finds the server out of reach ends the round: the copies not tried yet are due again no sooner than it.
// A copy already queued or being filed (a sign-in's replay, a send) is left to that filing.
void play_round(AppHandle& app, MailState& state, const std::string& account_id, const QueuedRound& round,
                const std::stop_token& stop) {
  AccountPaces& paces = round.paces();
  const CopyRetryPauses pauses = current_pauses();
  auto waiting = waiting_changes_of_kind(state.db(), account_id, kWaitingSentCopy);
  if (!waiting) {
    // The store could not say what waits: the copies due are tried again after the first pause.
    const std::lock_guard hold(retry_guard);
    for (auto& [seq, pace] : paces.copies) pace.due = std::max(pace.due, Clock::now() + pauses.first);
    return;
  }
  std::set<std::int64_t> still_waiting;
  for (const WaitingServerChange& change : *waiting)
    if (change.kind == kWaitingSentCopy) still_waiting.insert(change.seq);
  std::set<std::int64_t> paced_before;  // a copy paced during the round (a send meanwhile) is not pruned
  {
    const std::lock_guard hold(retry_guard);
    for (const auto& [seq, pace] : paces.copies) paced_before.insert(seq);
  }
  for (const WaitingServerChange& change : *waiting) {
    if (stop.stop_requested()) return;
    if (change.kind != kWaitingSentCopy) continue;
    int retries_done = 0;
    {
      const std::lock_guard hold(retry_guard);
      const auto pace = paces.copies.find(change.seq);
      if (pace == paces.copies.end() || pace->second.spent || pace->second.due > Clock::now()) continue;
      retries_done = pace->second.retries_done;
    }
    const HeldClaim claim = ServerChangeClaim::take(state, change.seq);
    if (!claim) {
      // Its filing is another's, whose end starts its pace again if it leaves it waiting.
      const std::lock_guard hold(retry_guard);
      paces.copies.erase(change.seq);
      continue;
    }
    const bool last_try = !copy_retry_pause(pauses, retries_done + 2);
    const auto end =
        file_claimed_copy(app, state, change.seq, change.account_id, change.target, claim, last_try, stop);
    if (stop.stop_requested()) return;
    const std::lock_guard hold(retry_guard);
    if (!end || !copy_still_waits(*end)) {
      paces.copies.erase(change.seq);
      continue;
    }
    const Clock::time_point next = pace_after_try(paces, change.seq, retries_done, pauses);
    if (*end != WaitingCopyEnd::Unreached) continue;
    for (auto& [seq, pace] : paces.copies)
      if (seq != change.seq && !pace.spent) pace.due = std::max(pace.due, next);
    break;
  }
  // Filed, refused or forgotten meanwhile by another filing: no pace of theirs is kept.
  const std::lock_guard hold(retry_guard);
  std::erase_if(paces.copies, [&](const auto& copy) {
    return paced_before.contains(copy.first) && !still_waiting.contains(copy.first);
  });
}

// The account's retries task: sleeps until the first copy's try is due, queues a round on the copies'
// lane, waits for it to end, and looks again; ends once no copy has a try to come.
void pace_copies(const std::shared_ptr<AppHandle>& app, MailState& state, const std::string& account_id,
                 const std::shared_ptr<AccountPaces>& paces, const std::stop_token& stop) {
  std::unique_lock lock(retry_guard);
  while (!stop.stop_requested()) {
    if (paces->round_queued) {
      paces_moved.wait(lock, stop, [&] { return !paces->round_queued; });
      continue;
    }
    const auto due = first_due(*paces);
    if (!due) break;
    paces->moved = false;
    if (paces_moved.wait_until(lock, stop, *due, [&] { return paces->moved; })) continue;
    if (stop.stop_requested() || Clock::now() < *due) continue;
    paces->round_queued = true;
    lock.unlock();
    auto round = std::make_shared<QueuedRound>(paces);
    state.post_mirror_work(account_id, std::string(kSentCopiesLane),
                           [app, &state, account_id, round](std::stop_token round_stop) {
                             play_round(*app, state, account_id, *round, round_stop);
                           });
    round.reset();
    lock.lock();
  }
  paces->ended = true;
  const auto kept = pacings().find({&state, account_id});
  if (kept != pacings().end() && kept->second.lock() == paces) pacings().erase(kept);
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

bool copy_retries_follow() {
  return copy_retry_pause(current_pauses(), 1).has_value();
}

void pace_waiting_copy(const std::shared_ptr<AppHandle>& app, MailState& state, const std::string& account_id,
                       std::int64_t seq) {
  if (state.is_demo_mode()) return;
  std::shared_ptr<AccountPaces> paces;
  bool start = false;
  {
    const std::lock_guard hold(retry_guard);
    const auto first = copy_retry_pause(pauses_slot(), 1);
    if (!first) return;
    std::weak_ptr<AccountPaces>& kept = pacings()[{&state, account_id}];
    paces = kept.lock();
    if (!paces || paces->ended) {
      paces = std::make_shared<AccountPaces>();
      kept = paces;
      start = true;
    }
    paces->copies[seq] = CopyPace{.retries_done = 0, .due = Clock::now() + *first};
    paces->moved = true;
  }
  paces_moved.notify_all();
  if (!start) return;
  state.tasks().spawn([app, &state, account_id, paces](std::stop_token stop) {
    pace_copies(app, state, account_id, paces, stop);
  });
}

}  // namespace zx::mail
