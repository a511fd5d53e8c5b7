#pragma once
// The rate limit of external opens: at most 3 accepted in any 30-second span, and two accepted opens at
// least one second apart. One log per process, shared by every window.
#include <cstdint>
#include <deque>
#include <mutex>

namespace zx::shell {

// Milliseconds since the Unix epoch; a clock before the epoch gives 0.
std::uint64_t now_unix_millis();

class ExternalOpenLog {
 public:
  // Whether an open at `now_ms` is admitted; an admitted open is recorded. Thread-safe.
  bool admit(std::uint64_t now_ms);

 private:
  std::mutex mutex_;
  std::deque<std::uint64_t> accepted_;  // guarded by mutex_, oldest first
};

}  // namespace zx::shell
