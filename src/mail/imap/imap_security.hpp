#pragma once
// The transport security of an IMAP or SMTP server setting.
#include <string_view>

namespace zx::mail {

enum class ImapSecurity { ImplicitTls, StartTls };

// "implicit_tls" or "starttls", as stored and reported.
constexpr std::string_view security_text(ImapSecurity security) {
  return security == ImapSecurity::ImplicitTls ? "implicit_tls" : "starttls";
}

}  // namespace zx::mail
