// Adding an account that logs in with a password.
#include <string>

#include "core/crypto.hpp"
#include "core/net/connection_security.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/auth/oauth_flow.hpp"
#include "mail/commands/account_commands.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/accounts.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kDefaultBadgeColor = "#123A63";

// Mail domains whose servers file a copy of every message sent through them.
constexpr std::string_view kGmailDomain = "gmail.com";
// Looked for anywhere in the host name, so "outlook.office365.com" matches.
constexpr std::string_view kOffice365Domain = "office365.com";

CommandResult refused(std::string_view message_fr) {
  return std::unexpected(new_command_error(kValidation, std::string(message_fr), false));
}

// The password leaves the argument list at once, whose copy is wiped, so every way out of the command
// wipes it.
core::SecretString take_password(CommandArgs& args) {
  // `text` gives a read-only reference; the cast reaches the stored bytes themselves, since wiping
  // a copy would leave the password in the arguments. The secret must be built before the wipe,
  // and the password can be taken only once.
  auto& stored = const_cast<std::string&>(args.text("password"));
  core::SecretString password(stored);
  core::wipe(stored);
  return password;
}

// Only an absent text gets the fallback; an empty one that was given is kept, unlike in
// `non_blank_or`.
std::string text_or(const std::optional<std::string>& text, std::string_view fallback) {
  return text ? *text : std::string(fallback);
}

// The given text when it is not blank, else the fallback.
std::string non_blank_or(const std::optional<std::string>& text, const std::string& fallback) {
  return text && !core::is_blank(*text) ? *text : fallback;
}

// The provider id is compared exactly, the host without regard to case: provider "imap" with host
// "IMAP.GMAIL.COM" still answers true.
bool server_files_sent_copies(std::string_view provider_id, std::string_view imap_host) {
  if (provider_id == "gmail" || provider_id == "outlook") return true;
  const std::string host = core::ascii_lower(imap_host);
  return host.find(kGmailDomain) != std::string::npos || host.find(kOffice365Domain) != std::string::npos;
}

struct ServerSecurity {
  core::ConnectionSecurity imap;
  core::ConnectionSecurity smtp;
};

NewAccount new_password_account(const CommandArgs& args, std::string email, const ServerSecurity& security) {
  const std::string provider_id = text_or(args.opt_text("provider_id"), "imap");
  const std::string& imap_host = args.text("imap_host");
  NewAccount account;
  account.id = core::uuid_v4();
  // The display name and the user name both fall back to the address, so `email` may be moved into
  // the account only after they are set.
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
  account.sync_status = "syncing";
  account.email = std::move(email);
  return account;
}

}  // namespace

// Works in an order that matters: the password is taken out first, the input is checked before
// anything changes, then demo mode ends, the credential is saved, the row inserted, and the worker
// started last. A refusal of the input leaves the demo as it was; a duplicate address is found
// only after the demo has ended.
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
  // Two levels: the outer one tells whether the search itself worked, the inner one whether an
  // account was found.
  if (!existing) return std::unexpected(internal_error(std::move(existing.error())));
  if (*existing) return refused("Ce compte e-mail est deja configure dans Zerbanix Mail.");

  const NewAccount account =
      new_password_account(context.args, std::move(email), {*imap_security, *smtp_security});
  // The credential goes in before the row, under the id just made, so that no account is listed
  // whose password could not be stored.
  if (auto saved = save_credential(state.vault(), account.id, PasswordCredential{std::move(password)});
      !saved) {
    return std::unexpected(
        internal_error("Stockage coffre echoue : " + fmt_credential_store_error_debug(saved.error())));
  }
  auto inserted = insert_account(db, account);
  if (!inserted) {
    (void)delete_credential(state.vault(), account.id);
    // The insertion's error is the one answered; the outcome of taking the credential back is not
    // told.
    return std::unexpected(internal_error(std::move(inserted.error())));
  }
  // Started only once the credential and the row both exist.
  state.start_account_worker(context.app, account.id);
  return serialize_account_dto(*inserted);
}

}  // namespace zx::mail
