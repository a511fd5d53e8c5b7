#pragma once
// The one browser request that comes back to the loopback listener: its checks, and the small French
// page answered to the browser.
#include <expected>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "mail/auth/oauth_error.hpp"

namespace zx::mail {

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

}  // namespace zx::mail
