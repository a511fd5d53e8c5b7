/*
 * Turns the raw text of the browser's redirect into a code and state, or into an error that names
 * the first check it failed, and builds the page sent back. It works on text alone and touches no
 * socket. The checks run from the outer form inwards: size, request line, path, then the query
 * values, so the query is decoded only for a request to the expected path.
 */
#include "mail/auth/oauth_callback.hpp"

#include <openssl/crypto.h>

#include <optional>
#include <vector>

#include "core/form_urlencoded.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace zx::mail {
namespace {

using Kind = OAuthLoopbackError::Kind;

OAuthLoopbackError fail(Kind kind) {
  return OAuthLoopbackError::of(kind);
}

// Cuts at the first line feed and drops carriage returns before it, so lines ending in CRLF and in
// a bare LF read the same. Headers and body are not looked at.
std::string_view request_line(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Gives at least one part, an empty one for an empty line, so the caller can judge the line by the
// count alone.
std::vector<std::string_view> split_at_spaces(std::string_view line) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto space = line.find(' ');
    parts.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return parts;
    line.remove_prefix(space + 1);
  }
}

// An absent parameter stays an empty optional, which keeps it apart from one sent without a value.
struct CallbackQuery {
  std::optional<core::SecretString> code;
  std::optional<core::SecretString> state;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// Names must match exactly, in lower case. Each decoded value is wiped once it has been looked at,
// and the code and state live on in self-wiping strings.
CallbackQuery read_query(std::string_view query) {
  CallbackQuery out;
  core::FormPairs pairs = core::parse_form(query);
  for (auto& [name, value] : pairs) {
    if (name == "code")
      out.code = core::SecretString(value);
    else if (name == "state")
      out.state = core::SecretString(value);
    else if (name == "error")
      out.error = value;
    else if (name == "error_description")
      out.error_description = value;
    core::wipe(value);
  }
  return out;
}

}  // namespace

bool state_matches(std::string_view received, std::string_view expected) {
  // An empty expected state is refused first; otherwise a request with an empty state would match
  // it.
  if (expected.empty() || received.size() != expected.size()) return false;
  return CRYPTO_memcmp(received.data(), expected.data(), expected.size()) == 0;
}

std::expected<OAuthCallback, OAuthLoopbackError> parse_oauth_callback_request(
    std::string_view request, std::string_view expected_state) {
  if (request.size() > kMaxCallbackRequestBytes) return std::unexpected(fail(Kind::RequestTooLarge));
  const auto parts = split_at_spaces(request_line(request));
  if (parts.size() != 3) return std::unexpected(fail(Kind::InvalidHttpRequest));
  const std::string_view method = parts[0], target = parts[1], version = parts[2];
  if (!version.starts_with("HTTP/1.")) return std::unexpected(fail(Kind::InvalidHttpRequest));
  if (method != "GET") return std::unexpected(fail(Kind::WrongMethod));
  if (!target.starts_with('/')) return std::unexpected(fail(Kind::WrongPath));
  auto url = core::parse_url("http://127.0.0.1" + std::string(target));
  if (!url) return std::unexpected(fail(Kind::InvalidHttpRequest));
  if (url->path != "/oauth2/callback") return std::unexpected(fail(Kind::WrongPath));

  CallbackQuery query = read_query(url->query.value_or(""));
  // The URL holds its own text of the query, with code and state in it, so it is wiped as soon as
  // the values have been read, before a check can return.
  if (url->query) core::wipe(*url->query);
  if (!query.state) return std::unexpected(fail(Kind::MissingState));
  if (!state_matches(query.state->view(), expected_state)) return std::unexpected(fail(Kind::StateMismatch));
  // Reached only with a matching state. The error takes precedence over a code sent along with it,
  // and counts even when its value is empty.
  if (query.error)
    return std::unexpected(OAuthLoopbackError::provider(*query.error, query.error_description));
  // A code of blanks alone is treated like a missing one.
  if (!query.code || core::is_blank(query.code->view())) return std::unexpected(fail(Kind::MissingCode));
  return OAuthCallback{std::move(*query.code), std::move(*query.state)};
}

std::string write_callback_page(bool success, std::string_view message) {
  const std::string_view status = success ? "200 OK" : "400 Bad Request";
  const std::string_view title = success ? "Connexion confirmee" : "Connexion interrompue";
  const std::string body =
      "<!doctype html><html lang=\"fr-CH\"><head><meta charset=\"utf-8\"><title>Zerbanix Mail</title><style>"
      "body{font-family:system-ui,sans-serif;background:#F5F5F1;color:#0B1B2B;margin:0;display:grid;"
      "place-items:center;min-height:100vh;padding:24px}main{background:#FFFFFF;border:1px solid #D6D8D2;"
      "border-radius:6px;padding:24px;max-width:440px}h1{font-size:20px;margin:0 0 8px}p{margin:0;"
      "color:#33414F;line-height:1.5}</style></head><body><main><h1>" +
      std::string(title) + "</h1><p>" + core::html_escaped(message, core::HtmlContext::Anywhere) +
      "</p></main></body></html>";
  // Content-Length counts the bytes of the finished body, after escaping, so it must be taken from
  // the body and not from the message. The no-store header asks the browser not to keep the page.
  return "HTTP/1.1 " + std::string(status) +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
         "Cache-Control: no-store\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace zx::mail
