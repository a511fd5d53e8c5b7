#include "core/net/fd_wait.hpp"

#include <poll.h>

#include <cerrno>

#include "core/net/stop_wake.hpp"

namespace zx::core {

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
