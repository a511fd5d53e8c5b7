#pragma once
// Credential resolution for the application's tasks: the state's vault, the account's refresh lock
// from the state, and "reauth_required" stored in the main database and sent to the pages.
#include <expected>
#include <string>

#include "mail/auth/credential_resolution.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// The account's login credential, or the French error text. Any thread; may wait for another task's
// refresh of the same account and for the provider's token endpoint (20 s).
std::expected<LoginCredential, std::string> resolve_account_credential(MailState& state, AppHandle& app,
                                                                       const AccountDto& account,
                                                                       const OAuthNetwork& network = {});

}  // namespace zx::mail
