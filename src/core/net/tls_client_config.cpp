/*
 * Builds the TLS client context and decides which host texts can serve as server names. The
 * builder empties OpenSSL's error queue, creates the context, gives it to its owning object, then
 * loads the trust store and sets the limits. A failure at any of these steps is reported with the
 * newest text from that queue. The queue belongs to the calling thread, so an error must be read
 * on the thread that caused it.
 */
#include "core/net/tls_client_config.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "core/net/network_setup.hpp"

namespace zx::core {

namespace {

constexpr std::size_t kMaxDnsNameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

bool is_ip_address(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms; the parsed bytes are dropped,
  // as only the result of the parse counts.
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AF_INET, host.c_str(), buffer.data()) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1;
}

bool is_dns_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_dns_name(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxDnsNameBytes) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    // Without a further dot the count is npos and the label runs to the end of the name. Two dots
    // in a row give an empty label, so "a..b" fails at its second label.
    if (!is_dns_label(name.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_tls_server_name(std::string_view host) {
  if (host.empty()) return false;
  return is_ip_address(std::string(host)) || is_dns_name(host);
}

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
  // The queue hands out its oldest entry first, so the loop ends with the newest one here; 0 means
  // that there was none.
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
  // From here the shared pointer owns the context and the early return below frees it; an explicit
  // free there would release it twice.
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
