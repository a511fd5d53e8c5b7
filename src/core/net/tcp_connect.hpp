#pragma once
// Opening a TCP connection to a host name or address literal, name resolution included, within one
// deadline.
#include <cstdint>
#include <expected>
#include <string>

#include "core/net/fd_wait.hpp"
#include "core/net/net_error.hpp"

namespace zx::core {

class StopWake;

// A connected, non-blocking, close-on-exec socket. The resolved addresses are tried one after the
// other and the first that accepts wins; when all fail the error is the last attempt's, and when the
// name resolves to nothing it is "could not resolve to any address". Resolution runs on a helper
// thread so that the deadline and the stop bound it too; a resolver that outlives the deadline
// finishes alone and its answer is dropped.
std::expected<int, NetError> tcp_connect(const std::string& host, std::uint16_t port, Deadline deadline,
                                         const StopWake& wake);

}  // namespace zx::core
