/*
 * Carries a sign-in from the browser redirect to a working account. The login runs as a straight
 * line of steps (callback, token exchange, address, storage, worker start), and a failing step
 * emits one failure event and returns. Storage either renews the tokens of a matching account or
 * creates a new one. Spawning replaces the pending login under a mutex, and the task borrows the
 * application state by reference, so that state must outlive it.
 */
#include "mail/auth/oauth_login_job.hpp"

#include <filesystem>
#include <mutex>

#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/auth/oauth_client.hpp"
#include "mail/state/events.hpp"
#include "mail/store/accounts.hpp"

namespace zx::mail {

namespace {

// The provider's fixed server settings of a new account.
NewAccount new_account_for(OAuthProvider provider, const std::string& id, const std::string& address) {
  // The IMAP settings and flags set first are common to both providers; the branches add what
  // differs. For example, Google sends over port 465 with implicit TLS, Microsoft over 587 with
  // STARTTLS.
  NewAccount account;
  account.id = id;
  account.email = account.display_name = account.username = address;
  account.imap_port = 993;
  account.imap_security = "implicit_tls";
  account.auto_save_sent_by_server = true;
  account.sync_status = "syncing";
  if (provider == OAuthProvider::Google) {
    account.provider_id = "gmail";
    account.auth_mode = "oauth2_google";
    account.imap_host = "imap.gmail.com";
    account.smtp_host = "smtp.gmail.com";
    account.smtp_port = 465;
    account.smtp_security = "implicit_tls";
    account.badge_color = "#B3402F";
  } else {
    account.provider_id = "outlook";
    account.auth_mode = "oauth2_microsoft";
    account.imap_host = "outlook.office365.com";
    account.smtp_host = "smtp.office365.com";
    account.smtp_port = 587;
    account.smtp_security = "starttls";
    account.badge_color = "#123A63";
  }
  return account;
}

AccountCredential stored_tokens(OAuthTokenSet& tokens) {
  return OAuth2Credential{tokens.access_token, tokens.refresh_token, tokens.expires_at_unix};
}

// An existing account of this address that signs in with the same provider: signing in again
// reconnects it (new tokens, status cleared, synchronisation restarted) instead of failing on the
// address's uniqueness. Accounts of another provider or with a password are left alone.
std::optional<AccountDto> account_to_reconnect(const MailDb& db, OAuthProvider provider,
                                               const std::string& address) {
  // The result has two layers: the lookup may fail, or succeed without a row. Both give nullopt,
  // which sends the caller down the new-account path.
  auto found = find_account_by_email(db, address);
  if (!found || !*found) return std::nullopt;
  // An account of the same address with another sign-in method also gives nullopt, so its
  // credential is not overwritten with these tokens.
  if (oauth_provider_from_auth_mode((*found)->auth_mode) != provider) return std::nullopt;
  return std::move(**found);
}

void finish_login(const OAuthLoginEnv& env, const OAuthLogin& login, OAuthTokenSet& tokens,
                  const std::string& address) {
  if (auto existing = account_to_reconnect(env.db, login.provider, address)) {
    // The tokens are stored before the status changes and the worker starts, so a failed save
    // leaves the account row as it was and starts nothing.
    if (auto saved = save_credential(env.vault, existing->id, stored_tokens(tokens)); !saved) {
      emit_oauth_failure(
          env.app, "Stockage jetons OAuth2 echoue : " + fmt_credential_store_error_debug(saved.error()));
      return;
    }
    (void)update_account_sync_status(env.db, existing->id, "syncing", std::nullopt, std::nullopt);
    env.start_account_worker(existing->id);
    emit_oauth_success(env.app, existing->id, existing->email);
    return;
  }

  // The id is chosen before the row exists because the vault entry is filed under it. The
  // credential goes in first, and a failed insert deletes it again so that no entry stays behind
  // without an account.
  const std::string id = core::uuid_v4();
  if (auto saved = save_credential(env.vault, id, stored_tokens(tokens)); !saved) {
    emit_oauth_failure(env.app,
                       "Stockage jetons OAuth2 echoue : " + fmt_credential_store_error_debug(saved.error()));
    return;
  }
  auto inserted = insert_account(env.db, new_account_for(login.provider, id, address));
  if (!inserted) {
    (void)delete_credential(env.vault, id);
    emit_oauth_failure(env.app, inserted.error());
    return;
  }
  env.start_account_worker(inserted->id);
  emit_oauth_success(env.app, inserted->id, inserted->email);
}

void run_login(const OAuthLoginEnv& env, const OAuthLogin& login, const std::stop_token& stop) {
  auto callback = wait_for_oauth_callback(login.listener, login.state.view(), env.limits, stop);
  if (!callback) {
    // The check comes before the message, so any callback error that coincides with a stop request
    // ends without an event.
    if (stop.stop_requested()) return;  // replaced by a newer login, or the application is closing
    emit_oauth_failure(env.app,
                       "Authentification OAuth2 interrompue : " + fmt_oauth_error_debug(callback.error()));
    return;
  }

  // Only Google's form is given a client secret; for Microsoft the value is nullopt.
  const auto secret = login.provider == OAuthProvider::Google ? google_client_secret() : std::nullopt;
  const auto body = authorization_code_form(login.provider, login.client_id, secret, callback->code.view(),
                                            login.redirect_uri, login.code_verifier.view());
  auto tokens =
      tokens_from_answer(send_token_request(env.network, login.provider, body), "reponse token invalide : ");
  if (!tokens) {
    emit_oauth_failure(env.app, "Echange de jetons OAuth2 refuse : " + fmt_oauth_error_debug(tokens.error()));
    return;
  }

  // The address is settled before demo mode is left or anything is stored, so a login without one
  // changes nothing locally.
  const auto address = oauth_account_address(tokens->id_token, login.address_hint);
  if (!address) {
    emit_oauth_failure(env.app, kNoAccountAddressText);
    return;
  }
  // Runs before the account is stored, so the new worker starts with demo mode already left.
  env.leave_demo_mode();
  finish_login(env, login, *tokens, *address);
}

}  // namespace

std::optional<std::string> oauth_account_address(const std::optional<core::SecretString>& id_token,
                                                 const std::optional<std::string>& hint) {
  if (id_token) {
    if (auto address = email_from_id_token(id_token->view())) return address;
  }
  if (hint) {
    const std::string_view trimmed = core::trim(*hint);
    if (!trimmed.empty() && trimmed.find('@') != std::string_view::npos) return core::ascii_lower(trimmed);
  }
  return std::nullopt;
}

// Exceptions from any step become a failure event here, so the waiting page still gets an answer.
void run_oauth_flow(const OAuthLoginEnv& env, OAuthLogin login, std::stop_token stop) {
  try {
    run_login(env, login, stop);
  } catch (const std::exception& e) {
    emit_oauth_failure(env.app, std::string("Erreur interne callback OAuth2 : ") + e.what());
  } catch (...) {
    emit_oauth_failure(env.app, "Erreur interne callback OAuth2 : erreur inconnue");
  }
}

namespace {

// The stop signal of the login still waiting for its browser, if any.
std::mutex pending_mutex;
std::stop_source pending_login;  // guarded by pending_mutex

}  // namespace

void leave_demo_mode(MailState& state) {
  if (!state.is_demo_mode()) return;
  (void)state.replace_demo_db(std::nullopt);
  // SQLite's write-ahead log and shared-memory files sit beside the database and have to go with
  // it.
  for (const char* name : {"mail-demo.sqlite3", "mail-demo.sqlite3-wal", "mail-demo.sqlite3-shm"}) {
    // With the error_code overload, a missing or locked file does not throw and the loop goes on
    // to the next name.
    std::error_code ignored;
    std::filesystem::remove(state.data_dir() / name, ignored);
  }
}

void spawn_oauth_flow(MailState& state, std::shared_ptr<AppHandle> app, OAuthLogin login,
                      OAuthNetwork network) {
  // The task must be copyable; the login (which owns the listener) travels in a shared slot.
  auto attempt = std::make_shared<OAuthLogin>(std::move(login));
  auto shared_network = std::make_shared<OAuthNetwork>(std::move(network));
  // Held across both the stop request and the replacement, so two sign-ins started at once cannot
  // overwrite each other's stop source and leave one login that nobody can stop.
  std::lock_guard lock(pending_mutex);
  pending_login.request_stop();
  pending_login = state.tasks().spawn([&state, app, attempt, shared_network](std::stop_token stop) {
    const OAuthLoginEnv env{state.vault(),
                            state.db(),
                            *app,
                            *shared_network,
                            [&state] { leave_demo_mode(state); },
                            [&state, app](const std::string& id) { state.start_account_worker(app, id); },
                            {}};
    // The login is moved out of the shared slot, so the task body can run only once per attempt.
    run_oauth_flow(env, std::move(*attempt), stop);
  });
}

}  // namespace zx::mail
