/*
 * Checks a mail account's typed settings by really signing in, first over IMAP, then over SMTP
 * through a callback the caller supplies. For each protocol a short list of port and security
 * pairs is tried in order until one passes or a login is refused, and the pair that passed is
 * reported as the resolved setting. SMTP is reached only once IMAP has passed. A failed connection
 * is an ordinary result carrying a message; the error branch is kept for security settings that
 * cannot be parsed.
 */
#include "mail/imap/connection_test.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_connect.hpp"

namespace zx::mail {
namespace {

using core::ConnectionSecurity;

// Matched as substrings of a text already lowered, so an entry with a capital would never match.
// Some are the engine's own French wording: rewording those messages elsewhere means changing them
// here too. The space or hyphen after 535 keeps a longer number such as 5350 from matching.
constexpr std::array<std::string_view, 10> kAuthFailureWords = {"identifiant ou mot de passe refuse",
                                                                "authentification oauth2",
                                                                "authenticationfailed",
                                                                "authentication failed",
                                                                "invalid credentials",
                                                                "535 ",
                                                                "535-",
                                                                "login failed",
                                                                "bad username or password",
                                                                "application-specific password"};

// The typed pair stays first, since try_candidates reports the failure at index 0 when no login
// was refused. Port and security are compared together: for IMAP, 993 with implicit TLS typed
// gives two candidates, 993 with STARTTLS gives three.
std::vector<Candidate> candidates(Candidate typed, Candidate tls_default, Candidate starttls_default) {
  std::vector<Candidate> list = {typed};
  if (typed != tls_default) list.push_back(tls_default);
  if (std::find(list.begin(), list.end(), starttls_default) == list.end()) list.push_back(starttls_default);
  return list;
}

// A candidate that passed, or the failure to report with whether it was a refused login.
struct Trial {
  // Empty when no candidate passed; only then are the failure fields filled.
  std::optional<Candidate> passed;
  std::string failure;
  bool auth_failed = false;
  std::string debug_text;  // the failures of the other candidates tried, one line each
};

// A refused login ends the trying and is the answer. When every candidate fails otherwise, the
// answer is the failure of the typed settings, the ones the user can act on: the standard ports
// tried after them were only guesses.
template <class Attempt>
Trial try_candidates(const std::vector<Candidate>& list, const Attempt& attempt) {
  Trial trial;
  std::vector<std::pair<Candidate, std::string>> failures;
  for (const Candidate& candidate : list) {
    std::optional<std::string> failure = attempt(candidate);
    if (!failure) {
      trial.passed = candidate;
      return trial;
    }
    // The text is moved into the list, so the classification below reads it from there and not
    // from `failure`.
    failures.emplace_back(candidate, std::move(*failure));
    if (classify_auth_failure(failures.back().second)) {
      trial.auth_failed = true;
      break;
    }
  }
  // With a refusal the loop stopped on it, so it is the last entry: typed 1993 timing out, then
  // 993 refusing the login, gives answer 1, and the timeout goes to debug_text.
  const std::size_t answer = trial.auth_failed ? failures.size() - 1 : 0;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const auto& [candidate, failure] = failures[i];
    if (i == answer) {
      trial.failure = failure;
      continue;
    }
    if (!trial.debug_text.empty()) trial.debug_text += '\n';
    trial.debug_text +=
        fmt::format("{} {} : {}", candidate.first, core::security_text(candidate.second), failure);
  }
  return trial;
}

std::optional<std::string> check_imap(std::string_view host, const Candidate& candidate,
                                      const LoginCredential& credential, const ImapConnectOptions& options) {
  auto session = imap_connect(host, candidate.first, candidate.second, credential, options);
  if (!session) return session.error().message;
  // A session that opened must also answer a NOOP before the candidate counts as passed.
  if (auto proved = session->noop(kImapCommandLimit); !proved) {
    if (proved.error().timed_out()) return "Delai depasse sur NOOP IMAP.";
    return fmt::format("Erreur verification session IMAP : {}", proved.error().text);
  }
  imap_logout(std::move(*session));
  return std::nullopt;
}

std::string login_name(const ConnectionTestRequest& request) {
  // A username with something besides blanks is used exactly as typed, outer blanks and case
  // included; only the email fallback is trimmed and lowered.
  if (request.username && !core::trim(*request.username).empty()) return *request.username;
  return core::ascii_lower(core::trim(request.email));
}

}  // namespace

// debug_text is not written here, so the failures of the other candidates do not reach this JSON.
std::string serialize_connection_test_result(const ConnectionTestResultDto& r) {
  using core::json::or_null;
  return core::json::write_compact(
      core::json::Ordered{{"ok", r.ok},
                          {"imap_ok", r.imap_ok},
                          {"smtp_ok", r.smtp_ok},
                          {"message_fr", r.message_fr},
                          {"resolved_imap_port", or_null(r.resolved_imap_port)},
                          {"resolved_imap_security", or_null(r.resolved_imap_security)},
                          {"resolved_smtp_port", or_null(r.resolved_smtp_port)},
                          {"resolved_smtp_security", or_null(r.resolved_smtp_security)},
                          {"auth_failed", r.auth_failed}});
}

std::vector<Candidate> imap_test_candidates(std::uint16_t port, ConnectionSecurity security) {
  return candidates({port, security}, {993, ConnectionSecurity::ImplicitTls},
                    {143, ConnectionSecurity::StartTls});
}

std::vector<Candidate> smtp_test_candidates(std::uint16_t port, ConnectionSecurity security) {
  return candidates({port, security}, {465, ConnectionSecurity::ImplicitTls},
                    {587, ConnectionSecurity::StartTls});
}

// Also decides whether try_candidates goes on: a text wrongly matched here stops the remaining
// ports from being tried.
bool classify_auth_failure(std::string_view text) {
  const std::string lowered = core::ascii_lower(text);
  return std::any_of(kAuthFailureWords.begin(), kAuthFailureWords.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

std::expected<ConnectionTestResultDto, CommandError> test_connection(ConnectionTestRequest request,
                                                                     const SmtpCandidateCheck& smtp,
                                                                     const ImapConnectOptions& imap_options) {
  ConnectionTestResultDto result;
  // Not trimmed: a password of blanks is tested as typed.
  if (request.password.empty()) {
    result.message_fr = "Indiquez le mot de passe du compte mail.";
    return result;
  }
  const std::string login = login_name(request);
  const auto imap_security = core::parse_security_setting(request.imap_security);
  if (!imap_security)
    return std::unexpected(
        new_command_error(kValidation, "Mode TLS IMAP invalide (implicit_tls ou starttls requis).", false));
  const auto smtp_security = core::parse_security_setting(request.smtp_security);
  if (!smtp_security)
    return std::unexpected(
        new_command_error(kValidation, "Mode TLS SMTP invalide (implicit_tls ou starttls requis).", false));
  const LoginCredential imap_login = PasswordLogin{login, request.password};
  // The password is moved out here, so the IMAP login has to take its copy first and
  // request.password must not be read below.
  const LoginCredential smtp_login = PasswordLogin{login, std::move(request.password)};

  const Trial imap = try_candidates(
      imap_test_candidates(request.imap_port, *imap_security),
      [&](const Candidate& c) { return check_imap(request.imap_host, c, imap_login, imap_options); });
  // auth_failed tells a refused login from a server that could not be reached or used, and the
  // SMTP settings stay untested.
  if (!imap.passed) {
    result.message_fr = imap.failure;
    result.auth_failed = imap.auth_failed;
    result.debug_text = imap.debug_text;
    return result;
  }
  result.imap_ok = true;
  result.resolved_imap_port = imap.passed->first;
  result.resolved_imap_security = std::string(core::security_text(imap.passed->second));

  // The callback follows the same convention as check_imap: no value means passed, a text is the
  // failure and is searched for the refusal words.
  const Trial sent =
      try_candidates(smtp_test_candidates(request.smtp_port, *smtp_security),
                     [&](const Candidate& c) { return smtp(request.smtp_host, c, smtp_login); });
  // imap_ok and the resolved IMAP pair stay set, so the caller can see that only sending failed.
  if (!sent.passed) {
    result.message_fr = sent.failure;
    result.auth_failed = sent.auth_failed;
    result.debug_text = sent.debug_text;
    return result;
  }
  result.ok = result.smtp_ok = true;
  result.resolved_smtp_port = sent.passed->first;
  result.resolved_smtp_security = std::string(core::security_text(sent.passed->second));
  // Names the ports that passed, which can differ from those typed: 1993 typed and 993 passing
  // reads "reception 993".
  result.message_fr = fmt::format("Connexion chiffree validee (reception {}, envoi {}).", imap.passed->first,
                                  sent.passed->first);
  return result;
}

}  // namespace zx::mail
