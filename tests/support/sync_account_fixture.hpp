#pragma once
// What the synchronisation tests share: an account on a test server, stored with its password, and a
// virtual clock for the task's waits.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "mail/state/mail_state.hpp"
#include "mail/sync/account_sync.hpp"

namespace zx::test {

// Stores an enabled password account on `host`:`port` (login "me", or `username`) and, when given,
// its password in the vault; answers its id. Throws when the store refuses.
std::string add_server_account(mail::MailState& state, std::uint16_t port, std::string security,
                               std::optional<std::string> password, std::string username = "me",
                               std::string host = "localhost");

// Records every wait asked of it and answers at once: "the time passed" for the first `passing`
// waits; the next one stops `stop` (as a user would during that wait) and answers "stopped".
class VirtualClock {
 public:
  VirtualClock(std::size_t passing, std::stop_source stop) : passing_(passing), stop_(std::move(stop)) {}
  mail::StopWait wait();
  std::vector<std::chrono::milliseconds> waits() const;

 private:
  mutable std::mutex mutex_;
  std::size_t passing_;
  std::stop_source stop_;
  std::vector<std::chrono::milliseconds> waits_;  // guarded by mutex_
};

}  // namespace zx::test
