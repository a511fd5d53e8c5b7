#pragma once
// Opening and closing the IMAP sessions of the mail engine.
//
// `imap_connect` turns a server setting and a login into an authenticated session: TCP (name
// resolution included), TLS from the first byte or after STARTTLS, the greeting wait, then LOGIN with
// AUTHENTICATE PLAIN as a second try, or AUTHENTICATE XOAUTH2. Every step has its own limit (see
// ImapLimits) and its own French failure sentence; nothing is retried. It blocks the calling thread;
// the stop token of the options abandons it at any step, closing what was opened, and goes on to end
// every wait of the session it returns. The credential is only borrowed: the session keeps no secret,
// and the buffers that carried one are wiped.
//
// The phases, each bounded by its own limit:
//   implicit TLS:  connect -> TLS handshake -> greeting -> login
//   STARTTLS:      connect -> greeting (plain) -> STARTTLS -> TLS handshake (no second greeting) -> login
//   login:         password: LOGIN, and when it fails AUTHENTICATE PLAIN, unless LOGIN's answer refused the
//                  credentials and they are ASCII, which PLAIN carries no better (one refusal, one failed
//                  sign-in); token: AUTHENTICATE XOAUTH2
// The greeting wait reads up to eight responses: BYE fails, a notice that the server still waits for
// its authentication service is skipped, OK or PREAUTH ends it, and eight reads without one count as
// a greeting.
//
// A failed sign-in is told as refused credentials ("Identifiant ou mot de passe refuse ...", "...
// OAuth2 IMAP refusee ...") only when the server refused them: an RFC 5530 code saying so in any
// step, or a last step's NO or BAD without a code. A code saying the server cannot take the sign-in
// ([UNAVAILABLE], [LIMIT] ...) or a BYE gives "Serveur IMAP indisponible : {its words}"; a connection
// cut without a BYE, "Connexion IMAP perdue pendant l'authentification : {cause}"; no answer in time,
// "Delai d'authentification IMAP depasse.". A refusal quotes the step that refused the credentials. The
// server's words in every sentence are bounded and cleaned as in ImapFault's texts.
//
// `imap_logout` says LOGOUT within its limit, ignores the outcome, and closes the connection.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "core/net/connection_security.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/records/login_credential.hpp"

namespace zx::mail {

// The failure of `imap_connect`: one complete French sentence naming the step that failed, with the
// cause inside it, as callers show it or keep it as an account's last error. Callers tell failures
// apart by this text alone. `abandoned` marks the caller's own stop, which has no sentence.
struct ImapError {
  std::string message;
  bool abandoned = false;
};

std::expected<ImapSession, ImapError> imap_connect(std::string_view host, std::uint16_t port,
                                                   core::ConnectionSecurity security,
                                                   const LoginCredential& credential,
                                                   const ImapConnectOptions& options = {});

void imap_logout(ImapSession session, milliseconds limit = kImapLogoutLimit);

// The pure pieces of the IMAP login: the SASL messages and the greeting notice test.

// PLAIN (RFC 4616) with an empty authorization identity: NUL, user name, NUL, password.
core::SecretString sasl_plain_message(std::string_view username, std::string_view password);

// XOAUTH2: "user=" name ^A "auth=Bearer " token ^A ^A.
core::SecretString xoauth2_initial_response(std::string_view username, std::string_view access_token);

// A greeting text saying that the server still waits for its authentication service ("waiting for
// auth", ASCII case ignored); the greeting wait reads on past it.
bool greeting_is_auth_notice(std::string_view text);

}  // namespace zx::mail
