#pragma once
// Waiting in a test for work that runs in the background.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <source_location>
#include <thread>

namespace zx::test {

// Asks `read` until it answers `expected` or `limit` passes; answers what it last saw, and says on the
// standard error where a wait ran out and after how long, beside the state the caller reports.
//
// The pause between two asks starts at `every` and grows by half at each ask up to `slowest`: what comes
// soon is seen soon, and a wait on a timer of the peer (an answer held for 40 s) asks a few times a second
// rather than fifty, leaving the processor to the tests running beside it. The bound stays `limit`.
template <class T, class Read>
T eventually(const T& expected, Read read, std::chrono::milliseconds limit,
             std::chrono::milliseconds every = std::chrono::milliseconds(20),
             std::chrono::milliseconds slowest = std::chrono::milliseconds(250),
             std::source_location where = std::source_location::current()) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  slowest = std::max(slowest, every);
  auto pause = every;
  T seen = read();
  while (seen != expected && Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    std::this_thread::sleep_for(std::max(std::chrono::milliseconds(1), std::min(left, pause)));
    seen = read();
    pause = std::min(slowest, pause + pause / 2);
  }
  if (seen != expected)
    std::fprintf(stderr, "%s:%u: still not as awaited at the bound of this wait, %lld ms\n",
                 where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<long long>(limit.count()));
  return seen;
}

}  // namespace zx::test
