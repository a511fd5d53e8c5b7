/*
 * Decides whether another external open may go ahead, from a queue of recently accepted times that
 * each call first prunes.
 */
#include "shell/external_open_log.hpp"

#include <chrono>

namespace zx::shell {
namespace {

constexpr std::uint64_t kWindowMs = 30'000;
constexpr std::uint64_t kMinGapMs = 1'000;
constexpr std::size_t kMaxInWindow = 3;

// An entry stamped in the future (the clock went back) counts as just now.
std::uint64_t age(std::uint64_t now, std::uint64_t entry) {
  return now > entry ? now - entry : 0;
}

}  // namespace

std::uint64_t now_unix_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Opens accepted at 0, 1000 and 2000 ms refuse a fourth at 30000, since an age of exactly
// kWindowMs still counts; at 30001 the first is dropped and leaves room.
bool ExternalOpenLog::admit(std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  while (!accepted_.empty() && age(now_ms, accepted_.front()) > kWindowMs) accepted_.pop_front();
  const bool admitted =
      accepted_.empty() || (accepted_.size() < kMaxInWindow && age(now_ms, accepted_.back()) >= kMinGapMs);
  // Refused tries are not recorded, so they do not prolong the wait.
  if (admitted) accepted_.push_back(now_ms);
  return admitted;
}

}  // namespace zx::shell
