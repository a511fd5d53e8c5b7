#pragma once
// An SMTP transport: one server's address, its TLS mode, the login and the time limit, ready to send
// raw message bytes with an envelope or to test the connection. Built anew for every send attempt and
// every connection test, and dropped after it; connections are not pooled.
//
// Contract:
// - Always encrypted: TLS from the first byte, or a plain connection that must upgrade with STARTTLS
//   (a server that does not offer it fails the send; nothing is ever sent in the clear). The server's
//   certificate and host name are verified, TLS 1.2 at least, against the system's CAs or the CA file
//   of the overrides (tests only, by argument).
// - Password logins use PLAIN, else LOGIN; OAuth2 logins use XOAUTH2 and nothing else.
// - `send_raw` and `test_connection` block the calling thread. Every wait for the server (connection,
//   TLS handshake, each reply) and every stalled transfer is bounded by the timeout (20 s), except the
//   wait for the reply to the end of the message, which is bounded by the data-end limit (10 min): a
//   server may take that long to accept a message, and giving up earlier leaves a message that may
//   have been delivered looking unsent. The stop token ends the exchange early: within a second
//   before the end of the message has gone out (the server then takes nothing) or once the server
//   has accepted it, and the connection is cut when the stop grace (3 s) has passed since the stop
//   in any case. A positive reply to the end of the message, stop or not, makes the send a success,
//   whatever becomes of QUIT. No exception leaves them.
// - The secret is kept in a wiped buffer; error texts never hold it. The transfer library keeps its
//   own copy for the exchange and frees it with the exchange.
// - A transport may be used from one thread at a time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/net/connection_security.hpp"
#include "mail/outbox/smtp_envelope.hpp"
#include "mail/records/login_credential.hpp"

namespace zx::mail {

inline constexpr std::chrono::milliseconds kSmtpTimeout{20'000};
// How long the reply to the end of the message is awaited (RFC 5321, section 4.5.3.2).
inline constexpr std::chrono::milliseconds kSmtpDataEndTimeout{600'000};
// How long a stop still awaits the reply to the end of a message the server may have taken.
inline constexpr std::chrono::milliseconds kSmtpStopGrace{3'000};

enum class SmtpTlsMode {
  Wrapper,           // TLS from the first byte
  RequiredStartTls,  // plain greeting, then STARTTLS, which the server must offer
};

enum class SmtpMechanism { Plain, Login, XOAuth2 };

// Test seams, given by argument only.
struct SmtpOverrides {
  std::optional<std::string> ca_file;  // a PEM file of trusted CAs instead of the system's
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> data_end_timeout;
  std::optional<std::chrono::milliseconds> stop_grace = std::nullopt;
};

// Why a send or a test failed, as the caller needs to classify it.
struct SmtpError {
  // The last reply code the server gave before the failure, when it gave one.
  std::optional<int> reply_code;
  // A wait or a stalled transfer ran out of time.
  bool timed_out = false;
  // The client's own description (English, from the transfer library), without secrets.
  std::string text;
  // The server's refusal as it wrote it, code and text ("554 5.7.1 Message refused as spam"), when the
  // failure is the server's 4xx or 5xx reply; empty otherwise.
  std::string server_reply = {};
  // The whole message had reached the server and no reply to its end came (time-out, dropped
  // connection): the server may have delivered it, so sending it again could deliver it twice.
  bool outcome_unknown = false;

  // The server's certificate failed verification (untrusted, expired, another name): waiting does
  // not mend it.
  bool certificate_refused = false;

  // The caller's `message_ending` held the end of the message back: the exchange was cut before it,
  // so the server took nothing.
  bool ending_withheld = false;

  // The server refused with a 5xx reply.
  bool is_permanent() const { return reply_code && *reply_code >= 500 && *reply_code <= 599; }
};

// What a send reports while it runs, on the sending thread and from inside the exchange, so that the
// caller can record each step before the next one can be cut off.
struct SmtpSendEvents {
  // The last bytes of the message are about to go out: from here a send cut off may have delivered
  // the message. Answers whether they may go: false (the caller could not record the step) cuts the
  // exchange before them, and the send fails with `ending_withheld`. None: they go.
  std::function<bool()> message_ending;
  // The server's positive reply to the end of the message: the message is sent, before QUIT.
  std::function<void()> accepted;
};

class SmtpTransport {
 public:
  SmtpTransport(std::string server, std::uint16_t port, SmtpTlsMode tls_mode, std::string username,
                core::SecretString secret, std::vector<SmtpMechanism> mechanisms,
                std::chrono::milliseconds timeout, std::chrono::milliseconds data_end_timeout,
                std::chrono::milliseconds stop_grace, std::optional<std::string> ca_file);

  const std::string& server() const { return server_; }
  std::uint16_t port() const { return port_; }
  SmtpTlsMode tls_mode() const { return tls_mode_; }
  const std::string& username() const { return username_; }
  const std::vector<SmtpMechanism>& mechanisms() const { return mechanisms_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  std::chrono::milliseconds data_end_timeout() const { return data_end_timeout_; }
  std::chrono::milliseconds stop_grace() const { return stop_grace_; }

  // Connects, logs in and sends `message` unchanged (only the SMTP dot-stuffing of the DATA phase is
  // applied) to every recipient of the envelope. Any refused recipient fails the whole send.
  std::expected<void, SmtpError> send_raw(const SmtpEnvelope& envelope, std::string_view message,
                                          std::stop_token stop = {}, const SmtpSendEvents& events = {}) const;

  // Connects, logs in and issues NOOP.
  std::expected<void, SmtpError> test_connection(std::stop_token stop = {}) const;

 private:
  std::expected<void, SmtpError> exchange(const SmtpEnvelope* envelope, std::string_view message,
                                          std::stop_token stop, const SmtpSendEvents& events) const;

  std::string server_;
  std::uint16_t port_;
  SmtpTlsMode tls_mode_;
  std::string username_;
  core::SecretString secret_;
  std::vector<SmtpMechanism> mechanisms_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds data_end_timeout_;
  std::chrono::milliseconds stop_grace_;
  std::optional<std::string> ca_file_;
};

// Errors (French): "Serveur ou port SMTP invalide." (blank host or port 0) and
// "Parametres TLS SMTP invalides pour {} : {}" (the trimmed host is no TLS server name). Touches
// neither the store nor the network.
std::expected<SmtpTransport, std::string> build_smtp_transport(std::string_view host, std::uint16_t port,
                                                               core::ConnectionSecurity security,
                                                               const LoginCredential& credential,
                                                               const SmtpOverrides& overrides = {});

}  // namespace zx::mail
