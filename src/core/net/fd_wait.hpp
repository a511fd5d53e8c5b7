#pragma once
// The one blocking wait of the transport: a socket becoming ready, raced against a deadline and a
// stop descriptor.
#include <expected>

#include "core/net/deadline.hpp"
#include "core/net/net_error.hpp"

namespace zx::core {

class StopWake;

// Waits until `fd` reports one of `events` (POLLIN, POLLOUT), the deadline passes (TimedOut) or the
// stop descriptor becomes readable (Stopped). An error or hang-up on `fd` counts as ready: the next
// read or write reports it.
std::expected<void, NetError> wait_for_fd(int fd, short events, Deadline deadline, const StopWake& wake);

}  // namespace zx::core
