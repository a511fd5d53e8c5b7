#pragma once
// An account's synchronisation status as the synchronisations report it: written to the main
// database (a failed write is dropped: the next report puts it right) and sent to the pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

void report_account_status(MailState& state, AppHandle& app, std::string_view account_id,
                           std::string_view status, std::optional<std::string> error_fr,
                           std::optional<std::int64_t> last_sync_at);

// The credential could not be had: "offline" when the provider could not be reached for a renewal,
// else "reauth_required" (the user must sign in again). Nothing when the resolution already said so.
void report_credential_failure(MailState& state, AppHandle& app, std::string_view account_id,
                               const std::string& error_fr);

// The status after a failed connection: a refusal by the server (login, STARTTLS) or an OAuth2
// failure needs the user again ("reauth_required"), anything else is "offline".
std::string_view status_after_connect_failure(std::string_view error_fr);

}  // namespace zx::mail
