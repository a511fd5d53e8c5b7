#pragma once
// A point in time after which a network wait gives up. Waits are measured on the steady clock so that
// a change of the wall clock neither ends them early nor stretches them.
#include <chrono>

namespace zx::core {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadline_after(std::chrono::milliseconds limit) {
  return std::chrono::steady_clock::now() + limit;
}

// Milliseconds left before `deadline` for poll(): 0 when passed, never more than `cap`.
int poll_timeout_ms(Deadline deadline, std::chrono::milliseconds cap = std::chrono::hours(24));

}  // namespace zx::core
