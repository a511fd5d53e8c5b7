#pragma once
// One login attempt's authorization request (RFC 6749 code grant for a native application, PKCE S256
// per RFC 7636, loopback redirect per RFC 8252) and the URL opened in the system browser.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "mail/auth/oauth_error.hpp"
#include "mail/records/oauth_provider.hpp"

namespace zx::mail {

struct OAuthAuthorizationRequest {
  OAuthProvider provider = OAuthProvider::Google;
  std::string redirect_uri;  // "http://127.0.0.1:{port}/oauth2/callback"
  core::SecretString state;  // 43 base64url characters of 32 random bytes
  core::SecretString code_verifier;
  std::string code_challenge;  // base64url of the verifier's SHA-256
  std::string code_challenge_method = "S256";
};

struct PkcePair {
  core::SecretString code_verifier;
  std::string code_challenge;
  std::string method = "S256";
};

// "http://127.0.0.1:{port}/oauth2/callback"; port 0 gives InvalidPort.
std::expected<std::string, OAuthLoopbackError> loopback_redirect_uri(std::uint16_t port);

// The S256 challenge of a verifier: base64url without padding of its SHA-256.
std::string pkce_challenge(std::string_view code_verifier);

std::expected<PkcePair, OAuthLoopbackError> pkce_pair();

std::expected<OAuthAuthorizationRequest, OAuthLoopbackError> prepare_oauth_request(OAuthProvider provider,
                                                                                   std::uint16_t port);

// The provider's authorization endpoint with the query parameters in their fixed order; a blank
// client id gives EmptyClientId. A blank hint adds no login_hint.
std::expected<std::string, OAuthLoopbackError> build_authorization_url(
    const OAuthAuthorizationRequest& request, std::string_view client_id,
    const std::vector<std::string>& scopes, const std::optional<std::string>& hint);

}  // namespace zx::mail
