#pragma once
// One mail account as the pages see it. Only written, never read back.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/writer.hpp"

namespace zx::mail {

struct AccountDto {
  std::string id;
  std::string email;
  std::string display_name;
  std::string provider_id;
  std::string auth_mode;  // "password", "oauth2_google" or "oauth2_microsoft"
  std::string username;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;  // "implicit_tls" or "starttls"
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  std::string badge_color;
  std::optional<std::string> default_signature_id;
  std::uint32_t sync_window_days = 0;
  bool auto_save_sent_by_server = false;
  std::string sync_status;
  std::optional<std::string> last_error_fr;
  std::optional<std::int64_t> last_sync_at;
  std::int64_t unread_count = 0;
  std::int64_t starred_count = 0;
  bool is_enabled = false;

  bool operator==(const AccountDto&) const = default;
};

core::json::Ordered serialize_account_dto(const AccountDto& account);

}  // namespace zx::mail
