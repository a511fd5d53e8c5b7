/*
 * Converts rules and their parts to JSON, and conditions and actions back from it. A whole rule is
 * written from its field list, which reaches the two part serializers through the json_value
 * overloads, so the parts look the same inside a rule as in the stored texts. Stored text and
 * command arguments pass through the same element readers.
 */
#include "mail/records/rule_records.hpp"

#include <array>

#include "mail/records/json_lists.hpp"

namespace zx::mail {

using core::json::Field;
using core::json::Node;

core::json::Ordered serialize_rule_condition(const RuleCondition& c) {
  return {{"field", c.field}, {"op", c.op}, {"value", c.value}};
}

core::json::Ordered serialize_rule_action(const RuleAction& a) {
  core::json::Ordered out = {{"type", a.type}};
  // The key is left out rather than written as null, unlike the optional members of a rule written
  // from kRuleFields.
  if (a.folder_id) out["folder_id"] = *a.folder_id;
  return out;
}

core::json::Ordered serialize_rule_dto(const RuleDto& r) {
  return write_record_fields(r, kRuleFields);
}

std::string write_rule_conditions_json(const std::vector<RuleCondition>& conditions) {
  return write_record_list_json(conditions, serialize_rule_condition);
}

std::string write_rule_actions_json(const std::vector<RuleAction>& actions) {
  return write_record_list_json(actions, serialize_rule_action);
}

core::json::Read<RuleCondition> read_rule_condition(const Node& node) {
  static const std::array<Field<RuleCondition>, 3> kFields = {
      core::json::string_field("field", &RuleCondition::field),
      core::json::string_field("op", &RuleCondition::op),
      core::json::string_field("value", &RuleCondition::value),
  };
  return core::json::read_record(node, "RuleCondition", kFields);
}

core::json::Read<RuleAction> read_rule_action(const Node& node) {
  // The folder may be missing in both forms: {"type":"archive"} and ["archive"] each give an
  // action without a folder, which matches what serialize_rule_action writes.
  static const std::array<Field<RuleAction>, 2> kFields = {
      core::json::string_field("type", &RuleAction::type),
      core::json::optional_field(
          core::json::optional_string_field("folder_id", &RuleAction::folder_id),
          [](RuleAction& a) { a.folder_id.reset(); }, /*in_array=*/true),
  };
  return core::json::read_record(node, "RuleAction", kFields);
}

// Only the parsing of the text is added here; the shape is checked by the argument reader, so a
// change there also affects rules already stored.
core::json::Read<std::vector<RuleCondition>> parse_rule_conditions_json(std::string_view text) {
  return core::json::read_text(text, read_rule_conditions_arg);
}

core::json::Read<std::vector<RuleAction>> parse_rule_actions_json(std::string_view text) {
  return core::json::read_text(text, read_rule_actions_arg);
}

core::json::Read<std::vector<RuleCondition>> read_rule_conditions_arg(const Node& value) {
  return core::json::read_sequence(value, read_rule_condition);
}

core::json::Read<std::vector<RuleAction>> read_rule_actions_arg(const Node& value) {
  return core::json::read_sequence(value, read_rule_action);
}

}  // namespace zx::mail
