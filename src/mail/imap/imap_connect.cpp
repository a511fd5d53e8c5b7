#include "mail/imap/imap_connect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>

#include "core/base64.hpp"
#include "core/net/tls_client_config.hpp"
#include "core/text.hpp"

namespace zx::mail {
namespace {

using core::deadline_after;

// The greeting wait gives up looking for an OK after this many responses and goes on as greeted.
constexpr int kGreetingReads = 8;

struct Server {
  std::string host;  // trimmed
  std::uint16_t port;
  const ImapLimits& limits;
};

ImapError abandoned() {
  return ImapError{{}, true};
}

// A fault of the step: the caller's stop, its time-out sentence, or its failure sentence.
ImapError step_error(const ImapFault& fault, const std::string& timed_out, const std::string& failed) {
  if (fault.kind == ImapFault::Kind::Stopped) return abandoned();
  return ImapError{fault.timed_out() ? timed_out : failed};
}

ImapError net_step_error(const core::NetError& error, const std::string& timed_out,
                         std::string_view failed_format, const Server& server) {
  if (error.kind == core::NetError::Kind::Stopped) return abandoned();
  if (error.kind == core::NetError::Kind::TimedOut) return ImapError{timed_out};
  return ImapError{fmt::format(fmt::runtime(failed_format), server.host, server.port, error.text)};
}

// The server's own words in a greeting, a refusal or a BYE: its text, or its code when it gave none. Every
// server sentence the sign-in tells goes through here, so that it is bounded and cleaned as a NO's is.
std::string server_words(const ImapStatusResponse& answer) {
  ImapStatusResponse words = answer;
  if (!words.text.empty()) words.code.reset();
  return status_detail(words);
}

std::expected<void, ImapError> await_greeting(ImapConnection& connection, const ImapLimits& limits) {
  for (int read = 0; read < kGreetingReads; ++read) {
    auto response = connection.read_response(deadline_after(limits.greeting_read));
    if (!response) {
      const ImapFault& fault = response.error();
      if (fault.kind == ImapFault::Kind::ConnectionLost)
        return std::unexpected(ImapError{"Le serveur IMAP a ferme la connexion avant la banniere."});
      return std::unexpected(step_error(fault, "Delai depasse en attendant la banniere du serveur IMAP.",
                                        "Erreur lecture banniere IMAP : " + fault.text));
    }
    const auto* status = std::get_if<ImapStatusResponse>(&*response);
    if (!status || !status->tag.empty()) continue;
    if (status->status == ImapStatus::Bye)
      return std::unexpected(ImapError{"Serveur IMAP indisponible : " + server_words(*status)});
    if (greeting_is_auth_notice(status->text)) continue;
    if (status->status == ImapStatus::Ok || status->status == ImapStatus::PreAuth) return {};
  }
  return {};
}

std::expected<void, ImapError> start_tls(ImapConnection& connection, const core::TlsClientConfig& config,
                                         const Server& server) {
  auto outcome =
      connection.exchange(*ImapCommandWriter("STARTTLS").finish(), deadline_after(server.limits.starttls));
  if (!outcome) {
    return std::unexpected(
        step_error(outcome.error(), "Delai depasse lors de STARTTLS IMAP.",
                   fmt::format("Le serveur IMAP {}:{} a refuse STARTTLS (chiffrement obligatoire) : {}",
                               server.host, server.port, outcome.error().text)));
  }
  auto secured = connection.upgrade_to_tls(config, server.host, deadline_after(server.limits.tls));
  if (!secured) {
    return std::unexpected(
        net_step_error(secured.error(),
                       fmt::format("Delai TLS apres STARTTLS depasse vers {}:{}.", server.host, server.port),
                       "Echec TLS apres STARTTLS vers {}:{} : {}", server));
  }
  return {};
}

// AUTHENTICATE without an initial response on the command line: every continuation is answered with
// the same prepared message, and the tagged completion decides.
std::expected<void, ImapFault> authenticate(ImapConnection& connection, std::string_view mechanism,
                                            const core::SecretString& message, core::Deadline deadline) {
  std::vector<ImapResponse> untagged;
  auto tag = connection.send(*ImapCommandWriter("AUTHENTICATE").raw(mechanism).finish(), deadline, untagged);
  if (!tag) return std::unexpected(tag.error());
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.view().data());
  core::SecretString answer(core::base64_encode(std::span(bytes, message.view().size())) + "\r\n");
  while (true) {
    auto response = connection.read_response(deadline);
    if (!response) return std::unexpected(response.error());
    if (std::holds_alternative<ImapContinuation>(*response)) {
      if (auto sent = connection.send_line(answer.view(), deadline); !sent) return sent;
      continue;
    }
    const auto* status = std::get_if<ImapStatusResponse>(&*response);
    if (!status || status->tag != *tag) continue;
    if (status->status == ImapStatus::Ok) return {};
    return std::unexpected(ImapFault::from_completion(*status));
  }
}

// A server that answers the login for a command it was never sent is no refusal of the user's
// credentials: the connection is gone, and saying "refused" would send the user to change a password
// that is right.
std::optional<ImapError> protocol_error(const ImapFault& fault) {
  if (fault.kind != ImapFault::Kind::Protocol) return std::nullopt;
  return ImapError{"Echange IMAP incoherent pendant l'authentification : " + fault.text};
}

// What the server answered when it turned the step down: its NO or BAD, else the BYE it left with.
const ImapStatusResponse* answer_of(const ImapFault& fault) {
  if (fault.refusal) return &*fault.refusal;
  if (fault.goodbye) return &*fault.goodbye;
  return nullptr;
}

bool has_code(const ImapFault& fault, std::initializer_list<std::string_view> codes) {
  const ImapStatusResponse* answer = answer_of(fault);
  if (!answer || !answer->code) return false;
  return std::ranges::find(codes, answer->code->name) != codes.end();
}

// A sign-in turned down says whether the credentials were at fault through its response code
// (RFC 5530): these say they were.
bool refuses_credentials(const ImapFault& fault) {
  return has_code(fault, {"AUTHENTICATIONFAILED", "AUTHORIZATIONFAILED", "EXPIRED"});
}

// These say the server cannot take the sign-in for reasons of its own (down, in maintenance, at a
// limit, the mailbox held elsewhere, the account to be seen by its administrator): asking the user
// for the password again would not help, while trying again later may.
bool refuses_for_itself(const ImapFault& fault) {
  return has_code(fault, {"UNAVAILABLE", "SERVERBUG", "LIMIT", "INUSE", "CONTACTADMIN", "PRIVACYREQUIRED"});
}

// A step that ended without the server's verdict on the credentials: the connection cut, with or
// without a BYE, or no answer in time.
bool unanswered(const ImapFault& fault) {
  using Kind = ImapFault::Kind;
  return fault.kind == Kind::ConnectionLost || fault.kind == Kind::Io || fault.kind == Kind::TimedOut;
}

ImapError unanswered_error(const ImapFault& fault) {
  if (fault.timed_out()) return ImapError{"Delai d'authentification IMAP depasse."};
  if (fault.goodbye) return ImapError{"Serveur IMAP indisponible : " + server_words(*fault.goodbye)};
  return ImapError{"Connexion IMAP perdue pendant l'authentification : " + fault.text};
}

// The sentence of credentials refused, with the words of the step that refused them.
using RefusedSentence = std::string (*)(const ImapFault& refusing);

std::string refused_password(const ImapFault& refusing) {
  return fmt::format("Identifiant ou mot de passe refuse par le serveur IMAP ({}).", refusing.text);
}

std::string refused_token(const ImapFault& refusing) {
  return "Authentification OAuth2 IMAP refusee (reconnexion requise) : " + refusing.text;
}

// How a sign-in that failed is told, from its steps' faults in order (LOGIN's, then PLAIN's when it was
// tried, or XOAUTH2's alone). Only the credentials refused asks the user to sign in again: a code that
// says so in any step, or else a last step refused without a reason of the server's own. A server that
// says it cannot take the sign-in, or a last step cut or left unanswered (a BYE, a closed connection, a
// time-out), is a server out of reach, told in its words and tried again. A refusal quotes the step
// that refused the credentials: the first whose code says so, else the last NO, the step whose refusal
// was the verdict (a BAD says the command was not understood, not that the credentials were wrong), else
// the last step.
ImapError sign_in_failure(std::initializer_list<const ImapFault*> faults, RefusedSentence refused) {
  for (const ImapFault* fault : faults) {
    if (refuses_credentials(*fault)) return ImapError{refused(*fault)};
  }
  for (const ImapFault* fault : faults) {
    if (refuses_for_itself(*fault))
      return ImapError{"Serveur IMAP indisponible : " + server_words(*answer_of(*fault))};
  }
  const ImapFault& last = **std::prev(faults.end());
  if (unanswered(last)) return unanswered_error(last);
  const ImapFault* verdict = &last;
  for (const ImapFault* fault : faults) {
    if (fault->kind == ImapFault::Kind::No) verdict = fault;
  }
  return ImapError{refused(*verdict)};
}

bool beyond_ascii(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Whether AUTHENTICATE PLAIN is worth a try after LOGIN failed. Once LOGIN's refusal says the
// credentials were wrong, PLAIN would only be one more failed sign-in, which servers count towards
// shutting the address out, unless it carries them otherwise: IMAP's quoted strings are ASCII, and a
// server may read other bytes of a name or password in a character set of its own, where PLAIN's are
// UTF-8. Any other failure (LOGIN disabled, not understood, refused without a code, or a name or
// password it cannot quote at all) leaves PLAIN as the way in.
bool plain_may_get_in(const ImapFault& login_failure, const PasswordLogin& login) {
  if (!refuses_credentials(login_failure)) return true;
  return beyond_ascii(login.username) || beyond_ascii(login.password.view());
}

std::expected<void, ImapError> login_with_password(ImapConnection& connection, const PasswordLogin& login,
                                                   const ImapLimits& limits) {
  ImapFault kept_failure;
  auto command = ImapCommandWriter("LOGIN").quoted(login.username).quoted(login.password.view()).finish();
  if (!command) {
    kept_failure = ImapFault::validate(command.error());
  } else {
    auto outcome = connection.exchange(*command, deadline_after(limits.login));
    if (outcome) return {};
    if (outcome.error().kind == ImapFault::Kind::Stopped) return std::unexpected(abandoned());
    if (auto broken = protocol_error(outcome.error())) return std::unexpected(std::move(*broken));
    kept_failure = std::move(outcome.error());
  }
  // A LOGIN unanswered leaves no connection to try PLAIN on.
  if (unanswered(kept_failure) || !plain_may_get_in(kept_failure, login))
    return std::unexpected(sign_in_failure({&kept_failure}, refused_password));
  const core::SecretString message = sasl_plain_message(login.username, login.password.view());
  auto plain = authenticate(connection, "PLAIN", message, deadline_after(limits.login));
  if (plain) return {};
  if (plain.error().kind == ImapFault::Kind::Stopped) return std::unexpected(abandoned());
  if (auto broken = protocol_error(plain.error())) return std::unexpected(std::move(*broken));
  return std::unexpected(sign_in_failure({&kept_failure, &plain.error()}, refused_password));
}

std::expected<void, ImapError> login_with_token(ImapConnection& connection, const OAuth2Login& login,
                                                const ImapLimits& limits) {
  const core::SecretString message = xoauth2_initial_response(login.username, login.access_token.view());
  auto accepted = authenticate(connection, "XOAUTH2", message, deadline_after(limits.login));
  if (accepted) return {};
  if (accepted.error().kind == ImapFault::Kind::Stopped) return std::unexpected(abandoned());
  if (auto broken = protocol_error(accepted.error())) return std::unexpected(std::move(*broken));
  return std::unexpected(sign_in_failure({&accepted.error()}, refused_token));
}

std::expected<void, ImapError> log_in(ImapConnection& connection, const LoginCredential& credential,
                                      const ImapLimits& limits) {
  if (const auto* password = std::get_if<PasswordLogin>(&credential))
    return login_with_password(connection, *password, limits);
  return login_with_token(connection, std::get<OAuth2Login>(credential), limits);
}

std::expected<ImapConnection, ImapError> open_secured(const Server& server, core::ConnectionSecurity security,
                                                      const core::TlsClientConfig& config,
                                                      std::stop_token stop) {
  auto stream =
      core::NetStream::connect(server.host, server.port, deadline_after(server.limits.connect), stop);
  if (!stream) {
    return std::unexpected(net_step_error(
        stream.error(), fmt::format("Delai de connexion depasse vers {}:{}.", server.host, server.port),
        "Connexion TCP impossible vers {}:{} : {}", server));
  }
  if (security == core::ConnectionSecurity::ImplicitTls) {
    if (auto secured = stream->start_tls(config, server.host, deadline_after(server.limits.tls)); !secured) {
      return std::unexpected(net_step_error(
          secured.error(), fmt::format("Delai TLS depasse vers {}:{}.", server.host, server.port),
          "Echec negociation TLS vers {}:{} : {}", server));
    }
  }
  ImapConnection connection(std::move(*stream), server.limits.inactivity);
  if (auto greeted = await_greeting(connection, server.limits); !greeted)
    return std::unexpected(greeted.error());
  if (security == core::ConnectionSecurity::StartTls) {
    // No second greeting follows the handshake.
    if (auto secured = start_tls(connection, config, server); !secured)
      return std::unexpected(secured.error());
  }
  return connection;
}

}  // namespace

std::expected<ImapSession, ImapError> imap_connect(std::string_view host, std::uint16_t port,
                                                   core::ConnectionSecurity security,
                                                   const LoginCredential& credential,
                                                   const ImapConnectOptions& options) {
  const Server server{std::string(core::trim(host)), port, options.limits};
  if (server.host.empty() || port == 0) return std::unexpected(ImapError{"Serveur ou port IMAP invalide."});
  auto config = core::build_tls_client_config(options.ca_file);
  if (!config) return std::unexpected(ImapError{"Configuration TLS invalide : " + config.error()});
  if (!core::is_tls_server_name(server.host))
    return std::unexpected(ImapError{"Nom d'hote TLS invalide : " + server.host});

  auto connection = open_secured(server, security, **config, options.stop);
  if (!connection) return std::unexpected(connection.error());
  if (auto logged_in = log_in(*connection, credential, options.limits); !logged_in)
    return std::unexpected(logged_in.error());
  return ImapSession(std::move(*connection));
}

void imap_logout(ImapSession session, milliseconds limit) {
  // The outcome is of no use: the connection closes either way.
  [[maybe_unused]] const auto said_goodbye = session.logout(limit);
}

core::SecretString sasl_plain_message(std::string_view username, std::string_view password) {
  std::string message;
  message.reserve(username.size() + password.size() + 2);
  message.push_back('\0');
  message.append(username);
  message.push_back('\0');
  message.append(password);
  return core::SecretString(std::move(message));
}

core::SecretString xoauth2_initial_response(std::string_view username, std::string_view access_token) {
  std::string message;
  message.reserve(username.size() + access_token.size() + 20);
  message.append("user=")
      .append(username)
      .append("\x01")
      .append("auth=Bearer ")
      .append(access_token)
      .append("\x01\x01");
  return core::SecretString(std::move(message));
}

bool greeting_is_auth_notice(std::string_view text) {
  // "waiting for authentication process" contains this too.
  return core::ascii_lower(text).find("waiting for auth") != std::string::npos;
}

}  // namespace zx::mail
