#pragma once
// Plays the browser against a listener on 127.0.0.1: one request, the whole answer back.
#include <cstdint>
#include <string>

namespace zx::test {

// Connects to 127.0.0.1:`port`, sends `request` and reads until the peer closes. "connect failed"
// when nothing listens there.
std::string browse_loopback(std::uint16_t port, const std::string& request);

}  // namespace zx::test
