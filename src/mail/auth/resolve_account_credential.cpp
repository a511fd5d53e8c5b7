/*
 * Binds the general credential resolver to the running application: it supplies the vault, the
 * account's refresh lock and a callback that records a needed new login, then returns what
 * resolve_credential gives, unchanged.
 */
#include "mail/auth/resolve_account_credential.hpp"

#include "mail/state/events.hpp"
#include "mail/store/accounts.hpp"

namespace zx::mail {

std::expected<LoginCredential, std::string> resolve_account_credential(MailState& state, AppHandle& app,
                                                                       const AccountDto& account,
                                                                       const OAuthNetwork& network) {
  const CredentialResolver resolver{
      state.vault(), state.oauth_refresh_lock(account.id),
      [&](std::string_view error_fr) {
        // The main database, also in demo mode: the account lives there.
        (void)update_account_sync_status(state.db(), account.id, "reauth_required", std::string(error_fr),
                                         std::nullopt);
        // The database write's result is dropped, so the pages hear of the status even when
        // storing it failed.
        emit_sync_status(app, account.id, "reauth_required", std::string(error_fr), std::nullopt);
      },
      network};
  return resolve_credential(resolver, account);
}

}  // namespace zx::mail
