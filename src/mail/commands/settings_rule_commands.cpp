#include "mail/commands/settings_rule_commands.hpp"

#include <cstdint>

#include "mail/commands/settings_command_answers.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/rules_store.hpp"

namespace zx::mail {
namespace {

// A rule the page saves without these is an ordinary one: enabled, all conditions must hold, and no
// later rule runs after it.
constexpr std::int64_t kDefaultPriority = 100;
constexpr std::string_view kDefaultMatchMode = "all";

core::json::Ordered rule_list(const std::vector<RuleDto>& rules) {
  return record_list_array(rules, serialize_rule_dto);
}

CommandResult list_rules_body(CommandContext& context) {
  return answer_store(list_rules(context.state->active_db(), context.args.opt_text("account_id")), rule_list);
}

// The store checks the rule before it writes; its refusals, and the database's, go back to the user
// as input to correct.
CommandResult save_rule_body(CommandContext& context) {
  const CommandArgs& args = context.args;
  const std::string match_mode = args.opt_text("match_mode").value_or(std::string(kDefaultMatchMode));
  return answer_store(
      upsert_rule(context.state->active_db(), args.opt_text("id"), args.opt_text("account_id"),
                  args.text("name"), args.opt<std::int64_t>("priority").value_or(kDefaultPriority),
                  args.opt_flag("is_enabled").value_or(true), match_mode,
                  args.get<std::vector<RuleCondition>>("conditions"),
                  args.get<std::vector<RuleAction>>("actions"),
                  args.opt_flag("stop_processing").value_or(true)),
      serialize_rule_dto, save_refused);
}

CommandResult delete_rule_body(CommandContext& context) {
  return acknowledge_store(delete_rule(context.state->active_db(), context.args.text("rule_id")));
}

}  // namespace

void add_rule_command_bodies(CommandBodies& bodies) {
  bodies["mail_list_rules"] = list_rules_body;
  bodies["mail_save_rule"] = save_rule_body;
  bodies["mail_delete_rule"] = delete_rule_body;
}

}  // namespace zx::mail
