/*
 * Turns a login code or a refresh token into a set of tokens. A caller builds the form with one of
 * the two form functions, passes it to send_token_request, and gives the result, error included,
 * to tokens_from_answer, which sorts it into tokens or a login error. The account address can then
 * be read from the ID token with email_from_id_token. No state is kept between calls, and the form
 * values, the request body and the raw answer are wiped after use because they carry secrets.
 */
#include "mail/auth/token_requests.hpp"

#include <limits>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/form_urlencoded.hpp"
#include "core/json/node.hpp"
#include "core/text.hpp"
#include "mail/auth/oauth_client.hpp"

namespace zx::mail {
namespace {

constexpr std::uint64_t kDefaultLifetime = 3600;

// Builds the form, wiping the pairs (which hold secrets) once encoded.
core::SecretString encode_secret_form(core::FormPairs pairs) {
  core::SecretString body(core::encode_form(pairs));
  for (auto& [name, value] : pairs) core::wipe(value);
  return body;
}

// A Google secret that is absent or blank is left out of the form instead of being sent empty. A
// provider other than Google gets Microsoft's scopes, and a secret given for it is ignored.
void add_client_auth(core::FormPairs& pairs, OAuthProvider provider,
                     const std::optional<std::string>& secret) {
  if (provider == OAuthProvider::Google) {
    if (secret && !core::is_blank(*secret))
      pairs.emplace_back("client_secret", std::string(core::trim(*secret)));
  } else {
    pairs.emplace_back("scope", joined_scopes(OAuthProvider::Microsoft));
  }
}

std::expected<std::unique_ptr<core::http::Transport>, core::http::Error> make_transport(
    const OAuthNetwork& network) {
  // A transport supplied by the caller replaces everything below, so the time limits, the HTTPS
  // restriction and the redirect ban hold only for the built-in client.
  if (network.make_transport) return network.make_transport();
  core::http::ClientSettings settings;
  settings.user_agent = "ZerbanixMail/2.0.1";
  settings.connect_timeout = std::chrono::seconds(20);
  settings.total_timeout = std::chrono::seconds(20);
  // A redirect followed here could carry the form, with its code or refresh token, to another
  // host.
  settings.max_redirects = 0;
  settings.protocols = {core::http::Protocol::Https};
  auto client = core::http::Client::create(std::move(settings), network.overrides);
  if (!client) return std::unexpected(client.error());
  return std::unique_ptr<core::http::Transport>(std::move(*client));
}

bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// One address: no white space or control character, exactly one "@" with text on both sides.
bool is_single_address(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The call moves pos past the character it reads, which is what ends the loop. Reading whole
    // code points also catches white space outside ASCII, such as U+00A0.
    const char32_t cp = core::next_code_point(text, pos);
    if (core::is_unicode_white_space(cp) || is_control(cp)) return false;
  }
  // For "a@b" the sign is at 1 and 2 < 3, so it passes; "a@" fails because 2 < 2 is false.
  const auto at = text.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < text.size() &&
         text.find('@', at + 1) == std::string_view::npos;
}

}  // namespace

core::SecretString authorization_code_form(OAuthProvider provider, std::string_view client_id,
                                           const std::optional<std::string>& client_secret,
                                           std::string_view code, std::string_view redirect_uri,
                                           std::string_view code_verifier) {
  core::FormPairs pairs = {{"grant_type", "authorization_code"},
                           {"client_id", std::string(client_id)},
                           {"code", std::string(code)},
                           {"redirect_uri", std::string(redirect_uri)},
                           {"code_verifier", std::string(code_verifier)}};
  add_client_auth(pairs, provider, client_secret);
  return encode_secret_form(std::move(pairs));
}

core::SecretString refresh_token_form(OAuthProvider provider, std::string_view client_id,
                                      const std::optional<std::string>& client_secret,
                                      std::string_view refresh_token) {
  core::FormPairs pairs = {{"grant_type", "refresh_token"},
                           {"client_id", std::string(client_id)},
                           {"refresh_token", std::string(refresh_token)}};
  add_client_auth(pairs, provider, client_secret);
  return encode_secret_form(std::move(pairs));
}

std::expected<OAuthTokenHttpResponse, TokenRequestError> send_token_request(const OAuthNetwork& network,
                                                                            OAuthProvider provider,
                                                                            const core::SecretString& body) {
  auto transport = make_transport(network);
  if (!transport)
    return std::unexpected(TokenRequestError{TokenRequestError::Stage::Client, transport.error().text});
  core::http::Request request;
  request.method = "POST";
  request.url = std::string(token_endpoint(provider));
  request.headers.push_back({"content-type", "application/x-www-form-urlencoded", false});
  request.body = body.view();
  auto response = (*transport)->send(request);
  // Done before the response is examined, so the copy of the form is cleared on the failure path
  // too.
  core::wipe(request.body);
  if (!response)
    return std::unexpected(TokenRequestError{TokenRequestError::Stage::Send, response.error().text});
  auto answer = parse_oauth_token_response(response->body);
  // An answer that could not be parsed may still contain tokens, so it is cleared before the error
  // return.
  core::wipe(response->body);
  if (!answer) return std::unexpected(TokenRequestError{TokenRequestError::Stage::Answer, answer.error()});
  return std::move(*answer);
}

std::uint64_t expiry_from_now(std::int64_t now, std::optional<std::uint64_t> lifetime) {
  const std::uint64_t start = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  const std::uint64_t add = lifetime.value_or(kDefaultLifetime);
  // Compared by subtraction because start + add could wrap: with start at 1000, a lifetime above
  // the maximum minus 1000 gives the maximum, not a small expiry that looks long past.
  if (add > std::numeric_limits<std::uint64_t>::max() - start)
    return std::numeric_limits<std::uint64_t>::max();
  return start + add;
}

std::expected<OAuthTokenSet, OAuthLoopbackError> tokens_from_answer(
    std::expected<OAuthTokenHttpResponse, TokenRequestError> answer, std::string_view invalid_answer_prefix) {
  if (!answer) {
    if (answer.error().stage == TokenRequestError::Stage::Answer) {
      return std::unexpected(
          OAuthLoopbackError::io(std::string(invalid_answer_prefix) + answer.error().text));
    }
    return std::unexpected(OAuthLoopbackError::io(answer.error().text));
  }
  OAuthTokenHttpResponse& reply = *answer;
  // Tested before the access token: a refusal usually has none and would otherwise be reported as
  // MissingCode, losing the provider's own error code.
  if (reply.error)
    return std::unexpected(OAuthLoopbackError::provider(*reply.error, reply.error_description));
  if (!reply.access_token || reply.access_token->empty()) {
    return std::unexpected(OAuthLoopbackError::of(OAuthLoopbackError::Kind::MissingCode));
  }
  OAuthTokenSet tokens;
  tokens.access_token = std::move(*reply.access_token);
  if (reply.refresh_token) tokens.refresh_token = std::move(*reply.refresh_token);
  tokens.expires_at_unix = expiry_from_now(core::now_unix(), reply.expires_in);
  if (reply.id_token && !core::is_blank(reply.id_token->view())) {
    tokens.id_token = core::SecretString(std::string(core::trim(reply.id_token->view())));
  }
  return tokens;
}

std::optional<std::string> email_from_id_token(std::string_view id_token) {
  const std::string_view token = core::trim(id_token);
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const auto second_dot = token.find('.', first_dot + 1);
  // Exactly three parts are accepted. In "h.p.s" the dots are at 1 and 3, so the payload is the
  // one character at 2.
  if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view payload = token.substr(first_dot + 1, second_dot - first_dot - 1);
  if (payload.empty()) return std::nullopt;
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  // The decoder takes base64url without padding, hence the removal of trailing "=" signs first.
  auto bytes = core::base64url_decode_no_pad(payload);
  if (!bytes) return std::nullopt;
  auto json = core::json::parse_json_text(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!json || !json->is_object()) return std::nullopt;
  // A member that is missing, not a string or not a single address is passed over without ending
  // the search, so a preferred_username without "@" gives way to a valid upn.
  for (const char* member : {"email", "preferred_username", "upn"}) {
    const core::json::Node* value = json->find(member);
    if (value == nullptr || !value->is_string()) continue;
    const std::string_view trimmed = core::trim(value->text);
    if (is_single_address(trimmed)) return core::ascii_lower(trimmed);
  }
  return std::nullopt;
}

}  // namespace zx::mail
