// The account commands: listing, adding with a password, removal, provider help, discovery, Google and
// Microsoft sign-in, demo mode.
#include <string>

#include "core/crypto.hpp"
#include "core/db.hpp"
#include "core/net/connection_security.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/auth/autodiscover.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/auth/oauth_client.hpp"
#include "mail/auth/oauth_login_job.hpp"
#include "mail/auth/oauth_request.hpp"
#include "mail/auth/provider_help.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/records/command_results.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/records/oauth_provider.hpp"
#include "mail/state/events.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/demo_data.hpp"

namespace zx::mail {
namespace {

// Stands in only when the command gives no colour; a given one is stored as it came.
constexpr std::string_view kDefaultBadgeColor = "#123A63";

// Mail domains whose servers file a copy of every message sent through them.
constexpr std::string_view kGmailDomain = "gmail.com";
// A fragment to search for, not a full host name: it is found inside "smtp.office365.com" as well.
constexpr std::string_view kOffice365Domain = "office365.com";

CommandResult refused(std::string_view message_fr) {
  return std::unexpected(new_command_error(kValidation, std::string(message_fr), false));
}

// The password leaves the argument list at once, whose copy is wiped, so every way out of the command
// wipes it.
core::SecretString take_password(CommandArgs& args) {
  // The cast lifts the `const` of the returned reference so that the wipe hits the argument's own
  // storage. The secret copies the text first; reversed, it would copy wiped bytes. Later code
  // must use the returned secret, never the argument again.
  auto& stored = const_cast<std::string&>(args.text("password"));
  core::SecretString password(stored);
  core::wipe(stored);
  return password;
}

// Tests presence, not content: given "" it returns "", where `non_blank_or` would return its
// fallback.
std::string text_or(const std::optional<std::string>& text, std::string_view fallback) {
  return text ? *text : std::string(fallback);
}

// The given text when it is not blank, else the fallback.
std::string non_blank_or(const std::optional<std::string>& text, const std::string& fallback) {
  return text && !core::is_blank(*text) ? *text : fallback;
}

// Either sign is enough. Provider "gmail" answers true whatever the host; provider "imap" is
// decided by the host, lowered first because host names ignore case.
bool server_files_sent_copies(std::string_view provider_id, std::string_view imap_host) {
  if (provider_id == "gmail" || provider_id == "outlook") return true;
  const std::string host = core::ascii_lower(imap_host);
  return host.find(kGmailDomain) != std::string::npos || host.find(kOffice365Domain) != std::string::npos;
}

// Both fields have the same type and are filled by position in `add_account_command`, so swapping
// them here would compile and exchange the two settings.
struct ServerSecurity {
  core::ConnectionSecurity imap;
  core::ConnectionSecurity smtp;
};

// Expects settings already checked by the caller: nothing here can refuse. The address comes by
// value because it ends up owned by the account.
NewAccount new_password_account(const CommandArgs& args, std::string email, const ServerSecurity& security) {
  const std::string provider_id = text_or(args.opt_text("provider_id"), "imap");
  const std::string& imap_host = args.text("imap_host");
  NewAccount account;
  account.id = core::uuid_v4();
  // A blank name, such as "   ", counts as none and the address is shown in its place.
  account.display_name = non_blank_or(args.opt_text("display_name"), email);
  account.auto_save_sent_by_server = server_files_sent_copies(provider_id, imap_host);
  account.provider_id = provider_id;
  account.auth_mode = text_or(args.opt_text("auth_mode"), "password");
  account.username = non_blank_or(args.opt_text("username"), email);
  account.imap_host = std::string(core::trim(imap_host));
  account.imap_port = args.get<std::uint16_t>("imap_port");
  account.imap_security = std::string(security_text(security.imap));
  account.smtp_host = std::string(core::trim(args.text("smtp_host")));
  account.smtp_port = args.get<std::uint16_t>("smtp_port");
  account.smtp_security = std::string(security_text(security.smtp));
  account.badge_color = text_or(args.opt_text("badge_color"), kDefaultBadgeColor);
  // The account starts out as synchronising, which the command's answer shows at once, although
  // the worker is started only after the row is stored.
  account.sync_status = "syncing";
  // Moved last: the display name and user name above may still have needed the address.
  account.email = std::move(email);
  return account;
}

// The checks of the input come first and change nothing but the password argument. After them demo
// mode ends, and the remaining steps can each fail: search, credential, row. Only the row's
// failure has something to undo, the credential saved just before it.
CommandResult add_account_command(CommandContext& context) {
  MailState& state = *context.state;
  core::SecretString password = take_password(context.args);
  std::string email = core::ascii_lower(core::trim(context.args.text("email")));
  if (email.find('@') == std::string::npos) return refused("Adresse e-mail invalide.");
  if (password.empty()) return refused("Mot de passe requis.");
  const auto imap_security = core::parse_security_setting(context.args.text("imap_security"));
  if (!imap_security) return refused("Mode de chiffrement IMAP invalide.");
  const auto smtp_security = core::parse_security_setting(context.args.text("smtp_security"));
  if (!smtp_security) return refused("Mode de chiffrement SMTP invalide.");

  // A real account ends the demo, whatever the outcome below; from here on only the main database.
  leave_demo_mode(state);
  const MailDb& db = state.db();
  auto existing = find_account_by_email(db, email);
  // A search that failed is an internal error, not "no such account": going on could add the same
  // address twice.
  if (!existing) return std::unexpected(internal_error(std::move(existing.error())));
  if (*existing) return refused("Ce compte e-mail est deja configure dans Zerbanix Mail.");

  const NewAccount account =
      new_password_account(context.args, std::move(email), {*imap_security, *smtp_security});
  // The vault comes first because a leftover credential can be removed again by its id, while a
  // row without one would be an account that cannot sign in. The secret is moved, so `password`
  // must not be used below.
  if (auto saved = save_credential(state.vault(), account.id, PasswordCredential{std::move(password)});
      !saved) {
    return std::unexpected(
        internal_error("Stockage coffre echoue : " + fmt_credential_store_error_debug(saved.error())));
  }
  auto inserted = insert_account(db, account);
  if (!inserted) {
    (void)delete_credential(state.vault(), account.id);
    return std::unexpected(internal_error(std::move(inserted.error())));
  }
  // Last on purpose: the worker gets only the id, and the row and credential it stands for must be
  // there.
  state.start_account_worker(context.app, account.id);
  return serialize_account_dto(*inserted);
}

constexpr std::string_view kBrowserOpenedText =
    "Validez la connexion dans votre navigateur systeme : Zerbanix Mail basculera automatiquement.";

std::string_view not_configured_text(OAuthProvider provider) {
  return provider == OAuthProvider::Google
             ? "La connexion Google en 1 clic arrive dans la mise a jour v2.0.1. Vous pouvez deja connecter "
               "Gmail avec un mot de passe d'application Google."
             : "Microsoft exige la connexion securisee OAuth2 en 1 clic, qui arrive dans la mise a jour "
               "v2.0.1 "
               "de Zerbanix Mail.";
}

// Gives the bare `unexpected`, so each step of the sign-in can return it directly as its
// `CommandResult`; the prefix names the step that failed.
std::unexpected<CommandError> internal(std::string_view prefix, const OAuthLoopbackError& error) {
  return std::unexpected(internal_error(std::string(prefix) + fmt_oauth_error_debug(error)));
}

// Opens the provider's page and answers at once, without waiting for the user to sign in; the rest
// of the login is handed to `spawn_oauth_flow`. The provider and client id are checked before a
// port is taken, so a provider that is not configured costs nothing. The listener must come before
// the request, whose redirect address depends on the port obtained.
CommandResult start_oauth2_flow_command(CommandContext& context) {
  const auto provider = parse_oauth_provider(context.args.text("provider"));
  if (!provider)
    return std::unexpected(
        new_command_error(kValidation, "Fournisseur OAuth2 inconnu (google ou microsoft).", false));
  auto client_id = oauth_client_id(*provider);
  if (!client_id)
    return std::unexpected(
        new_command_error(kOauthNotConfigured, std::string(not_configured_text(*provider)), false));

  // From here on every failure releases the listener, which closes its port, before answering.
  auto listener = bind_loopback_listener();
  if (!listener) return internal("Ouverture port loopback impossible : ", listener.error());
  auto request = prepare_oauth_request(*provider, listener->port());
  if (!request) return internal("Initialisation PKCE impossible : ", request.error());
  // Optional: it is passed on both to the address of the page and to the login that follows.
  const auto hint = context.args.opt_text("email_hint");
  auto url = build_authorization_url(*request, *client_id, oauth_scopes(*provider), hint);
  if (!url) return internal("Construction URL OAuth2 impossible : ", url.error());
  // The browser is opened with the port already bound, since the provider sends the user back to
  // it. If it cannot be opened, no login is started.
  if (auto opened = context.app->open_url(*url); !opened)
    return std::unexpected(internal_error("Ouverture navigateur systeme echouee : " + opened.error()));

  // Built before the login is, because the redirect address is moved out of `request` just below;
  // built after, the answer would carry a moved-from string. The code verifier is no field of it:
  // under PKCE it stays with the client until the code is exchanged.
  const OAuthStartResultDto answer{true, *url, request->redirect_uri, std::string(kBrowserOpenedText),
                                   std::nullopt};
  // Takes over the listener, which keeps the port open after this command returns, and the `state`
  // and verifier that belong to this very request. `client_id` and `request` are moved from here
  // on and must not be read again.
  spawn_oauth_flow(
      *context.state, context.app,
      OAuthLogin{*provider, std::move(*client_id), std::move(request->redirect_uri),
                 std::move(request->state), std::move(request->code_verifier), std::move(*listener), hint});
  return serialize_oauth_start_result(answer);
}

CommandResult oauth_status_command(CommandContext& /*context*/) {
  // One flag for each provider, not for an account; neither the arguments nor the state are looked
  // at.
  const OAuthReadiness readiness = oauth_readiness();
  return serialize_oauth_status(OAuthStatusDto{readiness.google, readiness.microsoft});
}

// The caller states the mode and gives the matching database, so the flag and the accounts in one
// answer agree.
CommandResult demo_mode_answer(const MailDb& db, bool demo_mode) {
  auto accounts = list_accounts(db);
  if (!accounts) return std::unexpected(internal_error(std::move(accounts.error())));
  return serialize_demo_mode_result(DemoModeResultDto{demo_mode, std::move(*accounts)});
}

// Each entry begins with a new sample database: the old one is removed, the new one opened and
// filled, and only then put in the state's slot. A failure to open or fill it returns before the
// slot is touched, so half-filled data is never shown as the demo.
CommandResult enter_demo_mode_command(CommandContext& context) {
  MailState& state = *context.state;
  remove_demo_database(state.data_dir());
  auto connection = open_mail_database(state.data_dir() / kDemoDatabaseName);
  if (!connection)
    return std::unexpected(
        internal_error("Base demo impossible : " + core::db_error_message(connection.error())));
  // One handle serves the filling, the slot, the counts and the answer, so all four speak of the
  // same database.
  const MailDb demo(std::move(*connection));
  if (auto seeded = seed_demo_data(demo, state.blobs_dir()); !seeded)
    return std::unexpected(internal_error(std::move(seeded.error())));
  (void)state.replace_demo_db(demo);
  // Told after the switch, because the counts shown until now came from another database.
  emit_folder_counts(*context.app, demo);
  return demo_mode_answer(demo, true);
}

// The slot is emptied before the files are removed, so that no new command picks up a database
// about to go.
CommandResult exit_demo_mode_command(CommandContext& context) {
  MailState& state = *context.state;
  // The handle leaves the slot here; a command still holding it keeps it open until it ends.
  (void)state.replace_demo_db(std::nullopt);
  // An absent flag means purge; only an explicit false keeps the files, and then just until demo
  // mode is entered again, which begins by removing them.
  if (context.args.opt_flag("purge_demo").value_or(true)) remove_demo_database(state.data_dir());
  // With the slot empty the main database is named directly, for the counts as for the answer.
  emit_folder_counts(*context.app, state.db());
  return demo_mode_answer(state.db(), false);
}

CommandResult list_accounts_command(CommandContext& context) {
  // Follows the mode: the sample accounts during the demo, the real ones otherwise.
  auto accounts = list_accounts(context.state->active_db());
  if (!accounts) return std::unexpected(internal_error(std::move(accounts.error())));
  return record_list_array(*accounts, serialize_account_dto);
}

// Stops the worker first, then removes the credential, then the rows, and tells the windows last.
// The outcome of the credential's removal is ignored, so a vault that refuses does not keep the
// account from being deleted.
CommandResult remove_account_command(CommandContext& context) {
  MailState& state = *context.state;
  const std::string& account_id = context.args.text("account_id");
  // `delete_local_cache` is taken and ignored: the account's local data always goes with it.
  state.stop_account_worker(account_id);
  // In demo mode only sample accounts are removed; the user's real credentials stay untouched.
  if (!state.is_demo_mode()) (void)delete_credential(state.vault(), account_id);
  // Chosen once: the deletion, the folder counts and the outbox news all use this handle, even if
  // the active database changes meanwhile.
  const MailDb db = state.active_db();
  if (auto deleted = delete_account(db, account_id); !deleted)
    return std::unexpected(internal_error(std::move(deleted.error())));
  emit_folder_counts(*context.app, db);
  // The account's waiting messages went with it; other windows learn the outbox's count only from this.
  emit_outbox_updated(*context.app, db, std::nullopt);
  return ok_result();
}

CommandResult open_provider_help_command(CommandContext& context) {
  // The id selects the page, so a caller cannot have an address of its own opened through this
  // command.
  const auto url = provider_help_url(context.args.text("provider_id"));
  if (!url)
    return std::unexpected(new_command_error(kValidation, "Page d'aide fournisseur inconnue.", false));
  if (auto opened = context.app->open_url(std::string(*url)); !opened)
    return std::unexpected(internal_error("Ouverture du navigateur echouee : " + opened.error()));
  return ok_result();
}

CommandResult autodiscover_command(CommandContext& context) {
  // Only the address is needed; a discovery without a result is answered as a faulty address, not
  // as an internal error.
  auto found = autodiscover(context.args.text("email"));
  if (!found) return std::unexpected(new_command_error(kValidation, "Adresse e-mail invalide.", false));
  return serialize_autodiscover_result(*found);
}

}  // namespace

// The way in to this file: the command bodies above have internal linkage and are reached from
// outside only through the entries made here, so a new one stays unreachable until it is added.
void add_account_command_bodies(CommandBodies& bodies) {
  bodies["mail_list_accounts"] = list_accounts_command;
  bodies["mail_add_account"] = add_account_command;
  bodies["mail_remove_account"] = remove_account_command;
  bodies["mail_open_provider_help"] = open_provider_help_command;
  bodies["mail_autodiscover"] = autodiscover_command;
  bodies["mail_enter_demo_mode"] = enter_demo_mode_command;
  bodies["mail_exit_demo_mode"] = exit_demo_mode_command;
  bodies["mail_start_oauth2_flow"] = start_oauth2_flow_command;
  bodies["mail_oauth_status"] = oauth_status_command;
}

}  // namespace zx::mail
