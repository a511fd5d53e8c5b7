#pragma once
// The job that finishes a Google or Microsoft sign-in after the browser was opened: it waits for the
// redirect on the loopback listener, exchanges the code for tokens, finds the account's address,
// stores the tokens and creates the account (or reconnects the existing account of that address),
// starts its synchronisation, and tells the page the outcome with one "mail:oauth-result" event.
//
// Runs on a thread of its own (it blocks in the listener). Nothing is written before the code
// exchange succeeded; a failed account insert removes the credential it had just stored.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/crypto.hpp"
#include "core/vault.hpp"
#include "mail/auth/loopback_listener.hpp"
#include "mail/auth/token_requests.hpp"
#include "mail/records/oauth_provider.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

inline constexpr const char* kNoAccountAddressText =
    "Adresse du compte introuvable dans la reponse OAuth2 : indiquez votre adresse e-mail et reessayez.";

// One login attempt, handed over by the command that opened the browser.
struct OAuthLogin {
  OAuthProvider provider = OAuthProvider::Google;
  std::string client_id;
  std::string redirect_uri;
  core::SecretString state;
  core::SecretString code_verifier;
  LoopbackListener listener;
  std::optional<std::string> address_hint;
};

// What the job needs of the application.
struct OAuthLoginEnv {
  const core::Vault& vault;
  const MailDb& db;  // the main database, also while demo mode is on
  AppHandle& app;
  const OAuthNetwork& network;
  // Leaves demo mode when it is on (empties the demo slot and removes the demo database's files).
  std::function<void()> leave_demo_mode;
  // Starts the account's synchronisation task, replacing one already running.
  std::function<void(const std::string& account_id)> start_account_worker;
  CallbackWaitLimits limits;
};

// Runs the login to its end. When `stop` is requested (a newer login replaced this one, or the
// application is closing) the job ends without an event: the page waits for the newer login's.
void run_oauth_flow(const OAuthLoginEnv& env, OAuthLogin login, std::stop_token stop = {});

// The account address: the ID token's, else the hint (trimmed, when it holds "@"), in ASCII lower case.
std::optional<std::string> oauth_account_address(const std::optional<core::SecretString>& id_token,
                                                 const std::optional<std::string>& hint);

// Starting the login job of a sign-in on the application state. One login waits at a time: starting a
// new one tells a pending one to stop, so abandoned logins give their thread and port back.

// Runs `run_oauth_flow` for `login` on a task of the state. Any thread.
void spawn_oauth_flow(MailState& state, std::shared_ptr<AppHandle> app, OAuthLogin login,
                      OAuthNetwork network = {});

// Leaves demo mode when it is on: empties the demo slot and removes the demo database's files.
void leave_demo_mode(MailState& state);

}  // namespace zx::mail
