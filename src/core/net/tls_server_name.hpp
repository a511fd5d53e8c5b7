#pragma once
// Which host texts a TLS client can verify a certificate against.
#include <string_view>

namespace zx::core {

// An IPv4 or IPv6 address literal, or an ASCII DNS name (labels of letters, digits, "-" and "_",
// 1 to 63 bytes, 253 in all, an optional final dot).
bool is_tls_server_name(std::string_view host);

}  // namespace zx::core
