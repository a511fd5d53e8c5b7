#pragma once
// One mail account as the pages see it. Only written, never read back.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/writer.hpp"
#include "mail/records/record_fields.hpp"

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
  // Changes the user made and Sent copies that wait for the account's next sign-in to reach the server.
  std::int64_t changes_waiting = 0;

  bool operator==(const AccountDto&) const = default;
};

// Every member, in the record's key order; the three counts are computed by the account query.
inline constexpr auto kAccountFields = std::tuple{
    field("id", &AccountDto::id),
    field("email", &AccountDto::email),
    field("display_name", &AccountDto::display_name),
    field("provider_id", &AccountDto::provider_id),
    field("auth_mode", &AccountDto::auth_mode),
    field("username", &AccountDto::username),
    field("imap_host", &AccountDto::imap_host),
    field("imap_port", &AccountDto::imap_port),
    field("imap_security", &AccountDto::imap_security),
    field("smtp_host", &AccountDto::smtp_host),
    field("smtp_port", &AccountDto::smtp_port),
    field("smtp_security", &AccountDto::smtp_security),
    field("badge_color", &AccountDto::badge_color),
    field("default_signature_id", &AccountDto::default_signature_id),
    field("sync_window_days", &AccountDto::sync_window_days),
    field("auto_save_sent_by_server", &AccountDto::auto_save_sent_by_server),
    field("sync_status", &AccountDto::sync_status),
    field("last_error_fr", &AccountDto::last_error_fr),
    field("last_sync_at", &AccountDto::last_sync_at),
    field("unread_count", &AccountDto::unread_count),
    field("starred_count", &AccountDto::starred_count),
    field("is_enabled", &AccountDto::is_enabled),
    field("changes_waiting", &AccountDto::changes_waiting),
};

core::json::Ordered serialize_account_dto(const AccountDto& account);

}  // namespace zx::mail
