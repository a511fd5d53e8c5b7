#pragma once
// Checks typed server settings and a password before any account exists: an IMAP login proved with
// NOOP, then an authenticated SMTP connection. When the typed port and mode do not work, the standard
// ones of each protocol are tried in a fixed order, and the pair that worked is reported. The trying
// stops at the first refusal of the credentials: other ports would only repeat it. When nothing works,
// the failure reported is that of the settings as typed.
//
// Contract: blocks the calling thread; candidates are tried one after the other. Stores nothing,
// emits nothing; the password lives in wiped buffers only for the call.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/net/connection_security.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/records/login_credential.hpp"
#include "mail/state/command_body.hpp"

namespace zx::mail {

struct ConnectionTestResultDto {
  bool ok = false;
  bool imap_ok = false;
  bool smtp_ok = false;
  std::string message_fr;
  std::optional<std::uint16_t> resolved_imap_port;
  std::optional<std::string> resolved_imap_security;
  std::optional<std::uint16_t> resolved_smtp_port;
  std::optional<std::string> resolved_smtp_security;
  bool auth_failed = false;
  // Not part of the record the page receives: when the answer is the failure of the typed settings,
  // the failures of the standard candidates tried after them, one "{port} {security} : {failure}"
  // line each.
  std::string debug_text;
};

std::string serialize_connection_test_result(const ConnectionTestResultDto& result);

using Candidate = std::pair<std::uint16_t, core::ConnectionSecurity>;

// The typed pair first, then 993 with implicit TLS, then 143 with STARTTLS, without repeats.
std::vector<Candidate> imap_test_candidates(std::uint16_t port, core::ConnectionSecurity security);
// The same with 465 and 587.
std::vector<Candidate> smtp_test_candidates(std::uint16_t port, core::ConnectionSecurity security);

// Whether a failure text reads as a refusal of the login (French texts of the IMAP client, and the
// words and SMTP codes servers use), whatever its ASCII case.
bool classify_auth_failure(std::string_view text);

// One SMTP candidate: none when it connected, logged in and answered NOOP, else its failure text.
// The SMTP side lives with the outbox; the command hands its check in.
using SmtpCandidateCheck = std::function<std::optional<std::string>(
    std::string_view host, const Candidate& candidate, const LoginCredential& credential)>;

struct ConnectionTestRequest {
  std::string email;
  std::optional<std::string> username;
  core::SecretString password;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
};

// "VALIDATION" for a security text that is not recognised (the IMAP one checked first); every
// network, TLS, protocol or login failure is inside the record.
std::expected<ConnectionTestResultDto, CommandError> test_connection(
    ConnectionTestRequest request, const SmtpCandidateCheck& smtp,
    const ImapConnectOptions& imap_options = {});

}  // namespace zx::mail
