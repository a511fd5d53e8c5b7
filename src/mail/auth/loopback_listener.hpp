#pragma once
// The one-shot HTTP listener on 127.0.0.1 that receives the browser's redirect at the end of a login.
//
// A listener lives from `bind_loopback_listener` until its single request has been answered (or the
// wait ended); releasing it closes the socket, so any later request is refused by the system.
// `wait_for_oauth_callback` blocks its thread: callers run it on a thread of their own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/crypto.hpp"
#include "mail/auth/oauth_error.hpp"

namespace zx::mail {

// The one browser request that comes back to the loopback listener: its checks, and the small French
// page answered to the browser.
inline constexpr std::size_t kMaxCallbackRequestBytes = 8192;

struct OAuthCallback {
  core::SecretString code;  // exactly as decoded
  core::SecretString state;
};

// Checks, in order: size, request line (three parts split at single spaces), "HTTP/1." version, GET,
// a target beginning with "/" whose path is "/oauth2/callback", the state (compared in constant time),
// a provider error, a non-blank code.
std::expected<OAuthCallback, OAuthLoopbackError> parse_oauth_callback_request(
    std::string_view request, std::string_view expected_state);

// The complete HTTP answer: "200 OK" and "Connexion confirmee", or "400 Bad Request" and "Connexion
// interrompue", with the HTML-escaped message.
std::string write_callback_page(bool success, std::string_view message);

// Equal texts, examining every byte whatever the content when the lengths match; an empty expected
// value never matches.
bool state_matches(std::string_view received, std::string_view expected);

class LoopbackListener {
 public:
  LoopbackListener() = default;
  explicit LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A listener on "127.0.0.1:0" and the port the system picked. Failures give Io with the system's text.
std::expected<LoopbackListener, OAuthLoopbackError> bind_loopback_listener();

// Time limits of the wait.
struct CallbackWaitLimits {
  // For reading the request and writing the answer, once the browser has connected.
  std::chrono::milliseconds io{std::chrono::seconds(180)};
  // For the browser to come back at all: an abandoned login gives up its thread and port.
  std::chrono::milliseconds accept{std::chrono::minutes(10)};
};

// Accepts one connection, reads one request (at most 8193 bytes in one receive), answers the result
// page and returns the parsed callback. The accept deadline running out, or `stop` being requested,
// gives Io.
std::expected<OAuthCallback, OAuthLoopbackError> wait_for_oauth_callback(const LoopbackListener& listener,
                                                                         std::string_view expected_state,
                                                                         CallbackWaitLimits limits,
                                                                         std::stop_token stop = {});

}  // namespace zx::mail
