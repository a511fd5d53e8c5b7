// Accounts, provider help, discovery, OAuth login and status, demo mode: their command bodies join the table
// here.
#include <string>

#include "mail/auth/autodiscover.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/auth/provider_help.hpp"
#include "mail/commands/account_commands.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/state/events.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/accounts.hpp"

namespace zx::mail {

// Reads the active database, so in demo mode the sample accounts are listed instead of the user's
// own.
CommandResult list_accounts_command(CommandContext& context) {
  auto accounts = list_accounts(context.state->active_db());
  if (!accounts) return std::unexpected(internal_error(std::move(accounts.error())));
  return record_list_array(*accounts, serialize_account_dto);
}

// The worker is stopped before its credential and rows are removed, so that it is not asked to go
// on with an account being taken apart. A failed deletion is answered as an error, but the worker
// has been stopped and, outside demo mode, the credential's removal already tried.
CommandResult remove_account_command(CommandContext& context) {
  MailState& state = *context.state;
  const std::string& account_id = context.args.text("account_id");
  // `delete_local_cache` is taken and ignored: the account's local data always goes with it.
  state.stop_account_worker(account_id);
  // In demo mode only sample accounts are removed; the user's real credentials stay untouched.
  if (!state.is_demo_mode()) (void)delete_credential(state.vault(), account_id);
  // Held in one variable so that the deletion and the counts told afterwards concern the same
  // database.
  const MailDb db = state.active_db();
  if (auto deleted = delete_account(db, account_id); !deleted)
    return std::unexpected(internal_error(std::move(deleted.error())));
  // Reached only when the deletion succeeded, so the counts sent are those without the account.
  emit_folder_counts(*context.app, db);
  return ok_result();
}

CommandResult open_provider_help_command(CommandContext& context) {
  // The page is looked up from the provider id; the arguments never give an address to open
  // directly. An id without a page is refused before the browser is asked.
  const auto url = provider_help_url(context.args.text("provider_id"));
  if (!url)
    return std::unexpected(new_command_error(kValidation, "Page d'aide fournisseur inconnue.", false));
  if (auto opened = context.app->open_url(std::string(*url)); !opened)
    return std::unexpected(internal_error("Ouverture du navigateur echouee : " + opened.error()));
  return ok_result();
}

CommandResult autodiscover_command(CommandContext& context) {
  auto found = autodiscover(context.args.text("email"));
  // Every failure of the discovery gets this one answer about the address, whatever its cause.
  if (!found) return std::unexpected(new_command_error(kValidation, "Adresse e-mail invalide.", false));
  return serialize_autodiscover_result(*found);
}

// The names are what callers ask for, so changing one here cuts off those that still use the old
// name. The bodies share one signature, which lets a name be bound to the wrong function without a
// compile error.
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
