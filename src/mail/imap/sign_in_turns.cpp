#include "mail/imap/sign_in_turns.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zx::mail {
namespace {

// The greeting wait's reads at most (imap_connect.hpp).
constexpr int kGreetingReads = 8;
// What a sign-in does between its steps, and the outcome's way to the waiters.
constexpr std::chrono::milliseconds kBetweenSteps{1'000};

using Clock = std::chrono::steady_clock;
using TurnKey = std::pair<const MailState*, std::string>;

// One sign-in under way and, once it ended, its outcome.
struct Turn {
  bool ended = false;
  std::optional<ImapError> failure;  // none: signed in
  std::size_t waiting = 0;
};

// What asking for a turn comes to: the turn is the caller's (`mine`), or the sign-in under way ended
// (`ended`, with its failure if any), or the wait for it ended first (neither).
struct Asked {
  std::shared_ptr<Turn> mine;
  bool ended = false;
  std::optional<ImapError> failure;
};

class Turns {
 public:
  Asked take_or_wait(const TurnKey& key, const std::stop_token& stop, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    auto found = under_way_.find(key);
    if (found == under_way_.end()) {
      Asked taken{std::make_shared<Turn>(), false, std::nullopt};
      under_way_.emplace(key, taken.mine);
      return taken;
    }
    const std::shared_ptr<Turn> theirs = found->second;
    ++theirs->waiting;
    const bool ended = ended_.wait_until(lock, stop, deadline, [&] { return theirs->ended; });
    --theirs->waiting;
    return Asked{nullptr, ended, theirs->failure};
  }

  void end(const TurnKey& key, const std::shared_ptr<Turn>& turn, std::optional<ImapError> failure) {
    {
      const std::scoped_lock lock(mutex_);
      turn->ended = true;
      turn->failure = std::move(failure);
      under_way_.erase(key);
    }
    ended_.notify_all();
  }

  std::size_t waiting(const TurnKey& key) const {
    const std::scoped_lock lock(mutex_);
    auto found = under_way_.find(key);
    return found == under_way_.end() ? 0 : found->second->waiting;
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
  ~OwnTurn() { turns().end(key_, turn_, std::move(failure_)); }
  OwnTurn(const OwnTurn&) = delete;
  OwnTurn& operator=(const OwnTurn&) = delete;

  std::expected<ImapSession, ImapError> run(const SignIn& sign_in) {
    auto session = sign_in();
    failure_ = session ? std::nullopt : std::optional<ImapError>(session.error());
    return session;
  }

 private:
  TurnKey key_;
  std::shared_ptr<Turn> turn_;
  std::optional<ImapError> failure_ = ImapError{{}, true};  // abandoned until told otherwise
};

}  // namespace

std::expected<ImapSession, ImapError> sign_in_in_turn(const MailState& state, std::string_view account_id,
                                                      const ImapConnectOptions& options,
                                                      const SignIn& sign_in) {
  const TurnKey key{&state, std::string(account_id)};
  const Clock::time_point deadline = Clock::now() + longest_sign_in(options.limits);
  while (true) {
    Asked asked = turns().take_or_wait(key, options.stop, deadline);
    if (asked.mine) return OwnTurn(key, std::move(asked.mine)).run(sign_in);
    if (options.stop.stop_requested()) return std::unexpected(ImapError{{}, true});
    if (!asked.ended) return sign_in();
    if (asked.failure && !asked.failure->abandoned) return std::unexpected(std::move(*asked.failure));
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
