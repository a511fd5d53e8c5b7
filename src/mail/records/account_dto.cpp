#include "mail/records/account_dto.hpp"

namespace zx::mail {

using core::json::or_null;

core::json::Ordered serialize_account_dto(const AccountDto& a) {
  return {{"id", a.id},
          {"email", a.email},
          {"display_name", a.display_name},
          {"provider_id", a.provider_id},
          {"auth_mode", a.auth_mode},
          {"username", a.username},
          {"imap_host", a.imap_host},
          {"imap_port", a.imap_port},
          {"imap_security", a.imap_security},
          {"smtp_host", a.smtp_host},
          {"smtp_port", a.smtp_port},
          {"smtp_security", a.smtp_security},
          {"badge_color", a.badge_color},
          {"default_signature_id", or_null(a.default_signature_id)},
          {"sync_window_days", a.sync_window_days},
          {"auto_save_sent_by_server", a.auto_save_sent_by_server},
          {"sync_status", a.sync_status},
          {"last_error_fr", or_null(a.last_error_fr)},
          {"last_sync_at", or_null(a.last_sync_at)},
          {"unread_count", a.unread_count},
          {"starred_count", a.starred_count},
          {"is_enabled", a.is_enabled}};
}

}  // namespace zx::mail
