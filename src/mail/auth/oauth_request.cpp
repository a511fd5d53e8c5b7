/*
 * Builds what one login attempt sends to the provider: the loopback redirect address, a random
 * state, a PKCE verifier with its challenge, and the URL for the browser. Preparation stops at the
 * first error and passes it on unchanged. The state and verifier must be kept until the callback,
 * since the first is compared with the redirect and the second goes into the token exchange.
 */
#include "mail/auth/oauth_request.hpp"

#include <openssl/sha.h>

#include <array>

#include "core/base64.hpp"
#include "core/form_urlencoded.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/vault.hpp"
#include "mail/auth/oauth_client.hpp"

namespace zx::mail {
namespace {

// Without padding, 32 bytes encode to 43 characters: 30 bytes give 40 and the last 2 give 3. That
// is also the shortest verifier PKCE allows, so a smaller number here would break the exchange.
constexpr std::size_t kRandomBytes = 32;

// base64url of 32 fresh random bytes, or Entropy with the vault's text of the failure.
std::expected<core::SecretString, OAuthLoopbackError> random_token() {
  std::array<unsigned char, kRandomBytes> bytes{};
  if (auto ok = core::fill_random(bytes); !ok) {
    return std::unexpected(OAuthLoopbackError{OAuthLoopbackError::Kind::Entropy,
                                              core::fmt_vault_error(ok.error()), std::nullopt});
  }
  core::SecretString token(core::base64url_no_pad(bytes));
  // The raw bytes would otherwise stay on the stack after the token has been made.
  core::wipe(bytes.data(), bytes.size());
  return token;
}

}  // namespace

std::expected<std::string, OAuthLoopbackError> loopback_redirect_uri(std::uint16_t port) {
  if (port == 0) return std::unexpected(OAuthLoopbackError::of(OAuthLoopbackError::Kind::InvalidPort));
  std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/oauth2/callback";
  if (!core::parse_url(uri))
    return std::unexpected(OAuthLoopbackError::of(OAuthLoopbackError::Kind::InvalidPort));
  return uri;
}

std::string pkce_challenge(std::string_view code_verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  // The hash covers the verifier's characters as sent, not the random bytes they encode; the
  // provider repeats the same computation.
  SHA256(reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size(), digest.data());
  return core::base64url_no_pad(digest);
}

std::expected<PkcePair, OAuthLoopbackError> pkce_pair() {
  auto verifier = random_token();
  if (!verifier) return std::unexpected(verifier.error());
  // Computed before the verifier is moved into the pair, because the view points into it.
  std::string challenge = pkce_challenge(verifier->view());
  return PkcePair{std::move(*verifier), std::move(challenge), "S256"};
}

std::expected<OAuthAuthorizationRequest, OAuthLoopbackError> prepare_oauth_request(OAuthProvider provider,
                                                                                   std::uint16_t port) {
  auto redirect = loopback_redirect_uri(port);
  if (!redirect) return std::unexpected(redirect.error());
  // The state is drawn separately from the verifier, so the state, which travels in the URL,
  // reveals nothing about the verifier.
  auto state = random_token();
  if (!state) return std::unexpected(state.error());
  auto pkce = pkce_pair();
  if (!pkce) return std::unexpected(pkce.error());
  return OAuthAuthorizationRequest{provider,
                                   std::move(*redirect),
                                   std::move(*state),
                                   std::move(pkce->code_verifier),
                                   std::move(pkce->code_challenge),
                                   "S256"};
}

std::expected<std::string, OAuthLoopbackError> build_authorization_url(
    const OAuthAuthorizationRequest& request, std::string_view client_id,
    const std::vector<std::string>& scopes, const std::optional<std::string>& hint) {
  const std::string_view id = core::trim(client_id);
  if (id.empty()) return std::unexpected(OAuthLoopbackError::of(OAuthLoopbackError::Kind::EmptyClientId));
  core::FormPairs query = {
      {"client_id", std::string(id)},    {"redirect_uri", request.redirect_uri},
      {"response_type", "code"},         {"scope", join_scopes(scopes)},
      {"state", request.state.view()},   {"code_challenge", request.code_challenge},
      {"code_challenge_method", "S256"},
  };
  if (request.provider == OAuthProvider::Microsoft) {
    query.emplace_back("response_mode", "query");
  } else {
    // Google issues a refresh token only for offline access, and asking for consent again makes it
    // issue one on a repeated sign-in too. For Microsoft the offline_access scope does this.
    query.emplace_back("access_type", "offline");
    query.emplace_back("prompt", "consent");
  }
  // The pairs are percent-encoded together, so the values above are added raw.
  if (hint && !core::is_blank(*hint)) query.emplace_back("login_hint", std::string(core::trim(*hint)));
  return std::string(authorization_endpoint(request.provider)) + "?" + core::encode_form(query);
}

}  // namespace zx::mail
