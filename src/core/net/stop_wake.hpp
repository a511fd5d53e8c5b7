#pragma once
// A descriptor that becomes readable when a stop is requested, so that one poll() waits for the
// socket and for the stop together: a stop interrupts any network wait at once, IDLE included.
#include <optional>
#include <stop_token>

namespace zx::core {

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

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept;
  };

  int fd_ = -1;
  std::stop_token stop_;
  std::optional<std::stop_callback<Signal>> callback_;
};

}  // namespace zx::core
