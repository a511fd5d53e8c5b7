#pragma once
// The transport security of an IMAP or SMTP server setting.
#include <optional>
#include <string_view>

namespace zx::core {

enum class ConnectionSecurity { ImplicitTls, StartTls };

// "implicit_tls" or "starttls", as stored and reported.
constexpr std::string_view security_text(ConnectionSecurity security) {
  return security == ConnectionSecurity::ImplicitTls ? "implicit_tls" : "starttls";
}

// A security word as accounts store it or the pages send it, trimmed and ASCII case-insensitive:
// "implicit_tls", "ssl" and "tls" mean implicit TLS, "starttls" means STARTTLS. Anything else, the
// empty text included, gives none (there is no unencrypted mode); callers word the refusal.
std::optional<ConnectionSecurity> parse_security_setting(std::string_view text);

}  // namespace zx::core
