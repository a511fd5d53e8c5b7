/*
 * Turns a host, a port, a security setting and a credential into an SmtpTransport ready for use.
 * Host and port are checked first, so a bad one returns before the secret is copied. The
 * credential then becomes a user name, a secret and a list of mechanisms, and limits without an
 * override get their defaults. No connection is opened here.
 */
#include "mail/outbox/smtp_transport.hpp"

#include <fmt/format.h>

#include "core/net/tls_client_config.hpp"
#include "core/text.hpp"

namespace zx::mail {
namespace {

struct Login {
  std::string username;
  core::SecretString secret;
  std::vector<SmtpMechanism> mechanisms;
};

// A secret that is not UTF-8 text is used as the empty text, as the login mechanisms carry text.
core::SecretString text_secret(const core::SecretString& secret) {
  return core::is_valid_utf8(secret.view()) ? secret : core::SecretString();
}

Login login_of(const LoginCredential& credential) {
  if (const auto* password = std::get_if<PasswordLogin>(&credential)) {
    // The order is kept in the library's login options: "AUTH=PLAIN;AUTH=LOGIN".
    return {
        password->username, text_secret(password->password), {SmtpMechanism::Plain, SmtpMechanism::Login}};
  }
  // std::get throws on any other alternative, so a new kind of credential needs its own branch
  // above.
  const auto& oauth = std::get<OAuth2Login>(credential);
  // XOAuth2 must stand alone: exchange passes the secret as a bearer token only when the list
  // equals exactly this one, and as a password otherwise.
  return {oauth.username, text_secret(oauth.access_token), {SmtpMechanism::XOAuth2}};
}

}  // namespace

// Stores its arguments unchecked; the host and port checks are in build_smtp_transport.
SmtpTransport::SmtpTransport(std::string server, std::uint16_t port, SmtpTlsMode tls_mode,
                             std::string username, core::SecretString secret,
                             std::vector<SmtpMechanism> mechanisms, std::chrono::milliseconds timeout,
                             std::chrono::milliseconds data_end_timeout, std::chrono::milliseconds stop_grace,
                             std::optional<std::string> ca_file)
    : server_(std::move(server)),
      port_(port),
      tls_mode_(tls_mode),
      username_(std::move(username)),
      secret_(std::move(secret)),
      mechanisms_(std::move(mechanisms)),
      timeout_(timeout),
      data_end_timeout_(data_end_timeout),
      stop_grace_(stop_grace),
      ca_file_(std::move(ca_file)) {}

std::expected<SmtpTransport, std::string> build_smtp_transport(std::string_view host, std::uint16_t port,
                                                               core::ConnectionSecurity security,
                                                               const LoginCredential& credential,
                                                               const SmtpOverrides& overrides) {
  const std::string server(core::trim(host));
  // Tested after trimming, so a host made only of blanks counts as empty.
  if (server.empty() || port == 0) return std::unexpected(std::string("Serveur ou port SMTP invalide."));
  // OpenSSL 3 sets up its default provider on first use; there is no process-wide choice to make.
  if (!core::is_tls_server_name(server)) {
    return std::unexpected(
        fmt::format("Parametres TLS SMTP invalides pour {} : nom de serveur invalide", server));
  }
  // Any setting other than ImplicitTls requires STARTTLS, so no value leads to an unencrypted
  // login.
  const SmtpTlsMode mode = security == core::ConnectionSecurity::ImplicitTls ? SmtpTlsMode::Wrapper
                                                                             : SmtpTlsMode::RequiredStartTls;
  Login login = login_of(credential);
  // An override that is present wins even when it is zero; only an absent one gives the default.
  return SmtpTransport(server, port, mode, std::move(login.username), std::move(login.secret),
                       std::move(login.mechanisms), overrides.timeout.value_or(kSmtpTimeout),
                       overrides.data_end_timeout.value_or(kSmtpDataEndTimeout),
                       overrides.stop_grace.value_or(kSmtpStopGrace), overrides.ca_file);
}

}  // namespace zx::mail
