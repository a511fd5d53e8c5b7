// Settings, contacts, signatures, rules: their command bodies join the table here.
#include "mail/commands/command_areas.hpp"
#include "mail/commands/settings_command_answers.hpp"
#include "mail/commands/settings_contact_commands.hpp"
#include "mail/commands/settings_rule_commands.hpp"
#include "mail/commands/settings_signature_commands.hpp"
#include "mail/records/app_settings.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/mail_settings.hpp"

namespace zx::mail {
namespace {

// The settings belong to the active database: in demo mode the demo database's settings are read and
// changed, and the main database's apply again once demo mode ends.
CommandResult get_settings_body(CommandContext& context) {
  return answer_store(get_mail_settings(context.state->active_db()), serialize_app_settings_dto);
}

// The store merges the patch, correcting or dropping values it does not accept; the answer shows what
// was kept.
CommandResult update_settings_body(CommandContext& context) {
  const auto& patch = context.args.get<AppSettingsPatch>("patch");
  return answer_store(update_mail_settings(context.state->active_db(), patch), serialize_app_settings_dto);
}

}  // namespace

void add_settings_command_bodies(CommandBodies& bodies) {
  bodies["mail_get_settings"] = get_settings_body;
  bodies["mail_update_settings"] = update_settings_body;
  add_contact_command_bodies(bodies);
  add_signature_command_bodies(bodies);
  add_rule_command_bodies(bodies);
}

}  // namespace zx::mail
