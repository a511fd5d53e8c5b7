#pragma once
// The TLS client settings of the mail connections: TLS 1.2 at least, the peer's certificate always
// verified (against the system's trusted roots, or a CA file that tests give by argument), no client
// certificate, no ALPN. Immutable once built and shared by reference count.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;

namespace zx::core {

class TlsClientConfig {
 public:
  explicit TlsClientConfig(SSL_CTX* context) : context_(context) {}
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  SSL_CTX* context() const { return context_; }

 private:
  SSL_CTX* context_;
};

// Fails with the TLS library's text when the context or the trust store cannot be set up. There is
// no way to turn verification off: a test trusts its own CA through `ca_file` instead.
std::expected<std::shared_ptr<const TlsClientConfig>, std::string> build_tls_client_config(
    const std::optional<std::string>& ca_file = std::nullopt);

// The CA file named by SSL_CERT_FILE, which OpenSSL's default trust store honours; libcurl does not
// read it, so its users pass it on to keep one trust store for IMAP, SMTP and HTTP.
std::optional<std::string> ca_file_from_environment();

// The last error of the TLS library's queue as one line, emptying the queue; `fallback` when empty.
std::string take_tls_error_text(const char* fallback);

// Whether a host text is one a TLS client can verify a certificate against: an IPv4 or IPv6 address
// literal, or an ASCII DNS name (labels of letters, digits, "-" and "_", 1 to 63 bytes, 253 in all, an
// optional final dot).
bool is_tls_server_name(std::string_view host);

}  // namespace zx::core
