#pragma once
// The one blocking wait of the transport: a socket becoming ready, raced against a deadline and a
// stop descriptor.
#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>

#include "core/net/net_error.hpp"

namespace zx::core {

// A point in time after which a network wait gives up. Waits are measured on the steady clock so that
// a change of the wall clock neither ends them early nor stretches them.
using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadline_after(std::chrono::milliseconds limit) {
  return std::chrono::steady_clock::now() + limit;
}

// Milliseconds left before `deadline` for poll(): 0 when passed, never more than `cap`.
int poll_timeout_ms(Deadline deadline, std::chrono::milliseconds cap = std::chrono::hours(24));

// A descriptor that becomes readable when a stop is requested, so that one poll() waits for the
// socket and for the stop together: a stop interrupts any network wait at once, IDLE included.
class StopWake {
 public:
  // Readable from the moment `stop` is requested (at once if it already is). A token without a
  // stop state leaves the descriptor quiet forever.
  explicit StopWake(std::stop_token stop);
  ~StopWake();
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  int fd() const { return fd_; }
  bool stop_requested() const { return stop_.stop_requested(); }
  const std::stop_token& token() const { return stop_; }

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept;
  };

  int fd_ = -1;
  std::stop_token stop_;
  std::optional<std::stop_callback<Signal>> callback_;
};

// Waits until `fd` reports one of `events` (POLLIN, POLLOUT), the deadline passes (TimedOut) or the
// stop descriptor becomes readable (Stopped). An error or hang-up on `fd` counts as ready: the next
// read or write reports it.
std::expected<void, NetError> wait_for_fd(int fd, short events, Deadline deadline, const StopWake& wake);

}  // namespace zx::core
