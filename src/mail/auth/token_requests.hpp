#pragma once
// The two calls to a provider's token endpoint: exchanging an authorization code at the end of a
// login, and renewing an access token from a refresh token. Both POST a form and read the same JSON
// answer; the HTTP status is not examined, since a refusal carries its code in the body.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "core/http.hpp"
#include "mail/auth/oauth_error.hpp"
#include "mail/records/oauth_provider.hpp"
#include "mail/records/oauth_token_response.hpp"

namespace zx::mail {

// How token requests reach the providers. Production uses the defaults; tests pass a CA file and
// connect-to rules for the real client, or a transport of their own.
struct OAuthNetwork {
  core::http::Overrides overrides;
  std::function<std::expected<std::unique_ptr<core::http::Transport>, core::http::Error>()> make_transport;
};

// grant_type, client_id, code, redirect_uri, code_verifier, then client_secret (Google, when given)
// or scope (Microsoft).
core::SecretString authorization_code_form(OAuthProvider provider, std::string_view client_id,
                                           const std::optional<std::string>& client_secret,
                                           std::string_view code, std::string_view redirect_uri,
                                           std::string_view code_verifier);

// grant_type, client_id, refresh_token, then client_secret (Google, when given) or scope (Microsoft).
core::SecretString refresh_token_form(OAuthProvider provider, std::string_view client_id,
                                      const std::optional<std::string>& client_secret,
                                      std::string_view refresh_token);

struct TokenRequestError {
  enum class Stage { Client, Send, Answer };
  Stage stage;
  std::string text;  // the HTTP client's or the JSON reader's text; never a token
};

// POSTs the form to the provider's token endpoint (20 s in all, no redirects) and reads the answer.
std::expected<OAuthTokenHttpResponse, TokenRequestError> send_token_request(const OAuthNetwork& network,
                                                                            OAuthProvider provider,
                                                                            const core::SecretString& body);

struct OAuthTokenSet {
  core::SecretString access_token;
  core::SecretString refresh_token;  // empty when the answer has none
  std::uint64_t expires_at_unix = 0;
  std::optional<core::SecretString> id_token;  // trimmed; none when absent or blank
};

// The outcome of a token request as tokens or as the login error: Io for a failed request, Io with
// `invalid_answer_prefix` ("reponse token invalide : " or "reponse refresh invalide : ") for an
// unreadable answer, ProviderError for a refusal, MissingCode for an answer without access token.
// The expiry is counted from now, 3600 s when the answer gives none, saturating.
std::expected<OAuthTokenSet, OAuthLoopbackError> tokens_from_answer(
    std::expected<OAuthTokenHttpResponse, TokenRequestError> answer, std::string_view invalid_answer_prefix);

// now + lifetime (3600 s when none), saturating at the largest 64-bit value; a negative now counts as 0.
std::uint64_t expiry_from_now(std::int64_t now, std::optional<std::uint64_t> lifetime);

// The account address in an ID token's payload (not verified: the token came straight from the
// provider over TLS): "email", then "preferred_username", then "upn", the first that is one address.
std::optional<std::string> email_from_id_token(std::string_view id_token);

}  // namespace zx::mail
