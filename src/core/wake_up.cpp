/*
 * Passes a wake-up between threads through one flag guarded by a mutex.
 */
#include "core/wake_up.hpp"

namespace zx::core {

void WakeUp::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  changed_.notify_one();
}

bool WakeUp::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // A permit already set is returned even when stop was requested.
  const bool woken = changed_.wait_for(lock, stop, timeout, [this] { return permit_; });
  if (woken) permit_ = false;
  return woken;
}

}  // namespace zx::core
