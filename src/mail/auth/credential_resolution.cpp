/*
 * Loads the account's secret from the vault and answers at once for a password or a token that is
 * still fresh. Otherwise it takes the account's refresh lock, reads the vault again and asks the
 * provider only if the tokens are still stale. New tokens are written back while the lock is held,
 * which is how a waiting task finds them. The application entry point merely fills the resolver
 * from the state and supplies the callback that records a needed reconnection.
 */
#include "mail/auth/credential_resolution.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/auth/oauth_client.hpp"
#include "mail/state/events.hpp"
#include "mail/store/accounts.hpp"

namespace zx::mail {

namespace {

// A clock set before 1970 reads as 0; casting the negative value would wrap to a huge time and
// make tokens look expired.
std::uint64_t now_seconds() {
  const std::int64_t now = core::now_unix();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// The first test keeps the addition from wrapping around. The comparison is strict: at time 1000
// an expiry of 1120 is stale and 1121 is fresh.
bool still_fresh(const OAuth2Credential& tokens) {
  const std::uint64_t now = now_seconds();
  return now <= std::numeric_limits<std::uint64_t>::max() - kRefreshMarginSeconds &&
         now + kRefreshMarginSeconds < tokens.expires_at_unix;
}

LoginCredential oauth_login(const AccountDto& account, const core::SecretString& access_token) {
  return OAuth2Login{account.username, access_token};
}

std::string refresh_failed(const OAuthLoopbackError& error) {
  return "Rafraichissement OAuth2 echoue : " + fmt_oauth_error_debug(error);
}

// Asks the provider for a new access token; on success the new tokens are saved (a failure to save is
// ignored: the next call refreshes again).
std::expected<LoginCredential, std::string> refresh(const CredentialResolver& resolver,
                                                    const AccountDto& account,
                                                    const OAuth2Credential& stored) {
  // An auth mode that names no OAuth provider is treated as Google.
  const OAuthProvider provider =
      oauth_provider_from_auth_mode(account.auth_mode).value_or(OAuthProvider::Google);
  const auto client_id = oauth_client_id(provider);
  if (!client_id) return std::unexpected("Identifiant client OAuth2 non configure sur cette version.");

  // Starting from invalid_grant sends a missing refresh token down the same path as a refusal by
  // the provider, without any request.
  std::expected<OAuthTokenSet, OAuthLoopbackError> outcome =
      std::unexpected(OAuthLoopbackError::provider("invalid_grant", "Jeton de rafraichissement absent."));
  if (!stored.refresh_token.empty()) {
    const auto secret = provider == OAuthProvider::Google ? google_client_secret() : std::nullopt;
    const auto body = refresh_token_form(provider, *client_id, secret, stored.refresh_token.view());
    outcome = tokens_from_answer(send_token_request(resolver.network, provider, body),
                                 "reponse refresh invalide : ");
  }
  if (!outcome) {
    const OAuthLoopbackError& error = outcome.error();
    // Only invalid_grant, in any letter case, asks the user to reconnect. Other errors, such as a
    // network failure, leave the account's status alone, so a later call can try again.
    if (error.kind == OAuthLoopbackError::Kind::ProviderError &&
        core::ascii_iequals(error.text, "invalid_grant")) {
      resolver.mark_reauth_required(kReauthRequiredText);
      return std::unexpected(kReauthRequiredText);
    }
    return std::unexpected(refresh_failed(error));
  }
  OAuthTokenSet& fresh = *outcome;
  // The login copies the access token, so it must be built before the token is moved into the
  // saved credential below.
  LoginCredential login = oauth_login(account, fresh.access_token);
  // A provider may omit the refresh token from its answer. The stored one is then kept, because
  // saving replaces the whole entry and would otherwise lose it.
  core::SecretString refresh_token = fresh.refresh_token.empty() ? stored.refresh_token : fresh.refresh_token;
  (void)save_credential(
      resolver.vault, account.id,
      OAuth2Credential{std::move(fresh.access_token), std::move(refresh_token), fresh.expires_at_unix});
  return login;
}

}  // namespace

std::expected<LoginCredential, std::string> resolve_credential(const CredentialResolver& resolver,
                                                               const AccountDto& account) {
  auto loaded = load_credential(resolver.vault, account.id);
  if (!loaded)
    return std::unexpected("Lecture du coffre echouee : " + fmt_credential_store_error_debug(loaded.error()));
  // The outer result tells a failed read, the inner optional a missing entry; each has its own
  // message.
  if (!*loaded)
    return std::unexpected("Aucun identifiant trouve dans le coffre pour ce compte. Reconnectez-le.");
  if (auto* password = std::get_if<PasswordCredential>(&**loaded)) {
    return PasswordLogin{account.username, std::move(password->password)};
  }
  OAuth2Credential tokens = std::move(std::get<OAuth2Credential>(**loaded));
  // The common case returns without touching the refresh lock.
  if (still_fresh(tokens)) return oauth_login(account, tokens.access_token);

  // Deferred so that the wait can be bounded by lock_wait. The lock is held until this function
  // returns, covering both the request and the save in refresh; released earlier, it would let a
  // waiting task read the old tokens and refresh a second time.
  std::unique_lock lock(*resolver.refresh_lock, std::defer_lock);
  if (!lock.try_lock_for(resolver.lock_wait)) {
    return std::unexpected(
        refresh_failed(OAuthLoopbackError::io("delai d'attente du rafraichissement en cours depasse")));
  }
  // Another task may have refreshed while this one waited: its tokens are in the vault now.
  if (auto again = load_credential(resolver.vault, account.id); again && *again) {
    // If the second read fails, or the entry is gone or now holds a password, the tokens read
    // before the wait stay in use.
    if (auto* newer = std::get_if<OAuth2Credential>(&**again)) tokens = std::move(*newer);
  }
  if (still_fresh(tokens)) return oauth_login(account, tokens.access_token);
  return refresh(resolver, account, tokens);
}

std::expected<LoginCredential, std::string> resolve_account_credential(MailState& state, AppHandle& app,
                                                                       const AccountDto& account,
                                                                       const OAuthNetwork& network) {
  // The callback captures by reference and the resolver keeps references to the vault and network,
  // so it must not outlive this call.
  const CredentialResolver resolver{
      state.vault(), state.oauth_refresh_lock(account.id),
      [&](std::string_view error_fr) {
        // The main database, also in demo mode: the account lives there.
        (void)update_account_sync_status(state.db(), account.id, "reauth_required", std::string(error_fr),
                                         std::nullopt);
        // Sent even when the database update above failed, as that result is dropped.
        emit_sync_status(app, account.id, "reauth_required", std::string(error_fr), std::nullopt);
      },
      network};
  return resolve_credential(resolver, account);
}

}  // namespace zx::mail
