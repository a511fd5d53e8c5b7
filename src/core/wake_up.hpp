#pragma once
// A wake-up with one stored permit: a notification given while nobody waits is kept and consumed by
// the next wait; several such notifications still make one permit.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zx::core {

class WakeUp {
 public:
  // Any thread. Wakes one waiter, or stores the permit.
  void notify();

  // Waits until notified (consuming the permit, answering true), until `timeout` has passed or `stop`
  // is requested (answering false).
  bool wait_for(std::chrono::milliseconds timeout, std::stop_token stop = {});

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool permit_ = false;  // guarded by mutex_
};

}  // namespace zx::core
