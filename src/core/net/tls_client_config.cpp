#include "core/net/tls_client_config.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "core/net/network_setup.hpp"

namespace zx::core {

TlsClientConfig::~TlsClientConfig() {
  SSL_CTX_free(context_);
}

std::optional<std::string> ca_file_from_environment() {
  const char* value = std::getenv("SSL_CERT_FILE");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string take_tls_error_text(const char* fallback) {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return fallback;
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

std::expected<std::shared_ptr<const TlsClientConfig>, std::string> build_tls_client_config(
    const std::optional<std::string>& ca_file) {
  prepare_network_once();
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return std::unexpected(take_tls_error_text("cannot create TLS context"));
  auto config = std::make_shared<const TlsClientConfig>(context);
  const bool trust_ok = ca_file ? SSL_CTX_load_verify_locations(context, ca_file->c_str(), nullptr) == 1
                                : SSL_CTX_set_default_verify_paths(context) == 1;
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 || !trust_ok)
    return std::unexpected(take_tls_error_text("invalid TLS settings"));
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // Servers that hang up without close_notify are common; their end is a closed connection, not an
  // attack on the data already read (IMAP frames its own data).
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  return config;
}

}  // namespace zx::core
