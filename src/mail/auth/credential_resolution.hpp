#pragma once
// Turns an account's stored secret into the credential its IMAP and SMTP logins use: the password as
// stored, or an OAuth2 access token valid for at least two more minutes, renewed at the provider when
// it is about to expire. Renewals of one account are serialised by that account's refresh lock, so the
// many tasks of an account send one refresh per expiry; a refused refresh token marks the account
// "reauth_required".
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/vault.hpp"
#include "mail/auth/token_requests.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/records/login_credential.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

inline constexpr std::uint64_t kRefreshMarginSeconds = 120;
inline constexpr const char* kReauthRequiredText = "Session OAuth2 expiree : veuillez reconnecter ce compte.";

// What resolution needs of the application; `resolve_account_credential` of the state fills it.
struct CredentialResolver {
  const core::Vault& vault;
  // The account's refresh lock (the same one for every caller of that account).
  std::shared_ptr<std::timed_mutex> refresh_lock;
  // Stores "reauth_required" with the text in the main database and tells the pages; failures dropped.
  std::function<void(std::string_view error_fr)> mark_reauth_required;
  const OAuthNetwork& network;
  // How long a caller waits for another task's refresh of the same account before giving up.
  std::chrono::milliseconds lock_wait{std::chrono::seconds(60)};
};

// The account's login credential, or the French error text.
std::expected<LoginCredential, std::string> resolve_credential(const CredentialResolver& resolver,
                                                               const AccountDto& account);

// Credential resolution for the application's tasks: the state's vault, the account's refresh lock
// from the state, and "reauth_required" stored in the main database and sent to the pages.

// The account's login credential, or the French error text. Any thread; may wait for another task's
// refresh of the same account and for the provider's token endpoint (20 s).
std::expected<LoginCredential, std::string> resolve_account_credential(MailState& state, AppHandle& app,
                                                                       const AccountDto& account,
                                                                       const OAuthNetwork& network = {});

}  // namespace zx::mail
