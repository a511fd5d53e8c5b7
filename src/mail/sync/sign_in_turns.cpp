#include "mail/sync/sign_in_turns.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zx::mail {
namespace {

// The greeting wait's reads at most (imap_connect.hpp).
constexpr int kGreetingReads = 8;
// What a sign-in does between its steps, and the outcome's way to the waiters.
constexpr std::chrono::milliseconds kBetweenSteps{1'000};

using Clock = std::chrono::steady_clock;
using TurnKey = std::pair<const MailState*, std::string>;

std::unexpected<ImapError> abandoned() {
  return std::unexpected(ImapError{{}, true});
}

// One who waits for the sign-in under way, and the session handed to it, if any.
struct Waiter {
  SignInFor who;
  std::optional<ImapSession> handed;
};

// One sign-in under way and, once it ended, its outcome.
struct Turn {
  SignInFor owner;
  bool ended = false;
  std::optional<ImapError> failure;  // none: signed in
  std::vector<Waiter*> waiting;      // in the order they came
};

// What asking for a turn comes to: the turn is the caller's (`mine`), or the sign-in under way ended
// (`ended`, with its failure if any, and the session handed to the caller if it was), or the wait
// for it ended first (neither).
struct Asked {
  std::shared_ptr<Turn> mine;
  bool ended = false;
  std::optional<ImapError> failure;
  SignInFor owner = SignInFor::Task;
  std::optional<ImapSession> handed;
};

class Turns {
 public:
  Asked take_or_wait(const TurnKey& key, SignInFor who, const std::stop_token& stop,
                     Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    auto found = under_way_.find(key);
    if (found == under_way_.end()) {
      auto mine = std::make_shared<Turn>(Turn{who, false, std::nullopt, {}});
      under_way_.emplace(key, mine);
      return Asked{std::move(mine), false, std::nullopt, who, std::nullopt};
    }
    const std::shared_ptr<Turn> theirs = found->second;
    Waiter me{who, std::nullopt};
    theirs->waiting.push_back(&me);
    const bool ended = ended_.wait_until(lock, stop, deadline, [&] { return theirs->ended; });
    std::erase(theirs->waiting, &me);
    return Asked{nullptr, ended, theirs->failure, theirs->owner, std::move(me.handed)};
  }

  // Ends `turn` with its outcome. The task's session goes to the first press that waits for it, if
  // any: true when it did (`session` is then empty).
  bool end(const TurnKey& key, const std::shared_ptr<Turn>& turn, std::optional<ImapError> failure,
           std::optional<ImapSession>& session) {
    bool handed = false;
    {
      const std::scoped_lock lock(mutex_);
      turn->ended = true;
      turn->failure = std::move(failure);
      under_way_.erase(key);
      if (session && turn->owner == SignInFor::Task) {
        auto press =
            std::ranges::find_if(turn->waiting, [](const Waiter* w) { return w->who == SignInFor::Press; });
        if (press != turn->waiting.end()) {
          (*press)->handed = std::move(session);
          session.reset();
          handed = true;
        }
      }
    }
    ended_.notify_all();
    return handed;
  }

  std::size_t waiting(const TurnKey& key) const {
    const std::scoped_lock lock(mutex_);
    auto found = under_way_.find(key);
    return found == under_way_.end() ? 0 : found->second->waiting.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any ended_;
  std::map<TurnKey, std::shared_ptr<Turn>> under_way_;  // guarded by mutex_, as the turns' fields
};

Turns& turns() {
  static Turns all;
  return all;
}

// The caller's own sign-in; its outcome goes to those who wait, whatever way it ends.
class OwnTurn {
 public:
  OwnTurn(TurnKey key, std::shared_ptr<Turn> turn) : key_(std::move(key)), turn_(std::move(turn)) {}
  ~OwnTurn() {
    if (!turn_) return;
    std::optional<ImapSession> none;
    turns().end(key_, turn_, abandoned().error(), none);
  }
  OwnTurn(const OwnTurn&) = delete;
  OwnTurn& operator=(const OwnTurn&) = delete;

  // The sign-in's outcome, none when its session went to a press that waited for it.
  std::optional<std::expected<ImapSession, ImapError>> run(const SignIn& sign_in) {
    auto signed_in = sign_in();
    std::optional<ImapError> failure;
    std::optional<ImapSession> session;
    if (signed_in) {
      session = std::move(*signed_in);
    } else {
      failure = signed_in.error();
    }
    const bool handed = turns().end(key_, std::exchange(turn_, nullptr), std::move(failure), session);
    if (handed) return std::nullopt;
    if (!session) return std::unexpected(std::move(signed_in.error()));
    return std::move(*session);
  }

 private:
  TurnKey key_;
  std::shared_ptr<Turn> turn_;  // none once ended
};

}  // namespace

std::expected<ImapSession, ImapError> sign_in_in_turn(const MailState& state, std::string_view account_id,
                                                      const ImapConnectOptions& options,
                                                      const SignIn& sign_in, SignInFor who) {
  const TurnKey key{&state, std::string(account_id)};
  Clock::time_point deadline = Clock::now() + longest_sign_in(options.limits);
  while (true) {
    Asked asked = turns().take_or_wait(key, who, options.stop, deadline);
    if (asked.mine) {
      auto outcome = OwnTurn(key, std::move(asked.mine)).run(sign_in);
      if (outcome) return std::move(*outcome);
      // The task's session went to the press that waited for it: the task signs in again.
      deadline = Clock::now() + longest_sign_in(options.limits);
      continue;
    }
    if (options.stop.stop_requested()) return abandoned();
    if (asked.handed) {
      asked.handed->set_stop(options.stop);
      return std::move(*asked.handed);
    }
    // The credentials were taken, so signing in beside the others costs no failed sign-in; or the one
    // under way outlasted any sign-in.
    if (!asked.ended || !asked.failure) return sign_in();
    if (!asked.failure->abandoned) return std::unexpected(std::move(*asked.failure));
    // The task gave up its sign-in as it ended (the account removed, the program's stop): the press
    // ends with it rather than sign in for an account that may be gone.
    if (who == SignInFor::Press && asked.owner == SignInFor::Task) return abandoned();
  }
}

std::size_t waiting_for_sign_in(const MailState& state, std::string_view account_id) {
  return turns().waiting(TurnKey{&state, std::string(account_id)});
}

std::chrono::milliseconds longest_sign_in(const ImapLimits& limits) {
  return limits.connect + 2 * limits.tls + kGreetingReads * limits.greeting_read + limits.starttls +
         2 * limits.login + kBetweenSteps;
}

}  // namespace zx::mail
