#pragma once
// Waiting in a test for work that runs in the background.
#include <chrono>
#include <thread>

namespace zx::test {

// Asks `read` until it answers `expected` or `limit` passes; answers what it last saw.
template <class T, class Read>
T eventually(const T& expected, Read read, std::chrono::milliseconds limit,
             std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  T seen = read();
  while (seen != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(every);
    seen = read();
  }
  return seen;
}

}  // namespace zx::test
