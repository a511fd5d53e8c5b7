// Entering and leaving demo mode: a freshly seeded sample database takes the main one's place for the
// commands while the demo slot holds it.
#include <string>

#include "core/db.hpp"
#include "mail/commands/account_commands.hpp"
#include "mail/records/command_results.hpp"
#include "mail/state/events.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/demo_data.hpp"

namespace zx::mail {
namespace {

CommandResult demo_mode_answer(const MailDb& db, bool demo_mode) {
  auto accounts = list_accounts(db);
  if (!accounts) return std::unexpected(internal_error(std::move(accounts.error())));
  return serialize_demo_mode_result(DemoModeResultDto{demo_mode, std::move(*accounts)});
}

}  // namespace

CommandResult enter_demo_mode_command(CommandContext& context) {
  MailState& state = *context.state;
  remove_demo_database(state.data_dir());
  auto connection = open_mail_database(state.data_dir() / kDemoDatabaseName);
  if (!connection)
    return std::unexpected(
        internal_error("Base demo impossible : " + core::db_error_message(connection.error())));
  const MailDb demo(std::move(*connection));
  if (auto seeded = seed_demo_data(demo, state.blobs_dir()); !seeded)
    return std::unexpected(internal_error(std::move(seeded.error())));
  (void)state.replace_demo_db(demo);
  emit_folder_counts(*context.app, demo);
  return demo_mode_answer(demo, true);
}

CommandResult exit_demo_mode_command(CommandContext& context) {
  MailState& state = *context.state;
  // The handle leaves the slot here; a command still holding it keeps it open until it ends.
  (void)state.replace_demo_db(std::nullopt);
  if (context.args.opt_flag("purge_demo").value_or(true)) remove_demo_database(state.data_dir());
  emit_folder_counts(*context.app, state.db());
  return demo_mode_answer(state.db(), false);
}

}  // namespace zx::mail
