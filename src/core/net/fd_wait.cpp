#include "core/net/fd_wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace zx::core {

int poll_timeout_ms(Deadline deadline, std::chrono::milliseconds cap) {
  const auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return 0;
  // Rounded up, so that a wait never ends a little before its deadline and is then repeated at 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return static_cast<int>(std::min<long long>({left.count(), cap.count(), INT_MAX}));
}

void StopWake::Signal::operator()() const noexcept {
  const std::uint64_t one = 1;
  // An eventfd write of 8 bytes only fails when the counter would overflow, which cannot matter here.
  [[maybe_unused]] const auto written = write(fd, &one, sizeof one);
}

StopWake::StopWake(std::stop_token stop) : stop_(std::move(stop)) {
  fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Running out of descriptors this early leaves no sound way to wait; callers treat it as fatal.
  if (fd_ < 0) throw std::runtime_error("eventfd");
  callback_.emplace(stop_, Signal{fd_});
}

StopWake::~StopWake() {
  callback_.reset();
  close(fd_);
}

std::expected<void, NetError> wait_for_fd(int fd, short events, Deadline deadline, const StopWake& wake) {
  while (true) {
    if (wake.stop_requested()) return std::unexpected(NetError::stopped());
    pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
    const int timeout = poll_timeout_ms(deadline);
    const int ready = poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(NetError::from_errno(errno));
    }
    if (fds[1].revents != 0) return std::unexpected(NetError::stopped());
    if (fds[0].revents != 0) return {};
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(NetError::timed_out());
  }
}

}  // namespace zx::core
