#pragma once
// A filing rule and its parts. The records accept any words; which words a rule may use is decided
// when a rule is validated. Conditions and actions are stored as JSON text and come back as arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "mail/records/record_fields.hpp"

namespace zx::mail {

struct RuleCondition {
  std::string field;  // "subject", "to_email", "from_name", "body_text", "from_email", ...
  std::string op;     // "equals", "contains", "starts_with", "ends_with", "not_contains"
  std::string value;

  bool operator==(const RuleCondition&) const = default;
};

struct RuleAction {
  std::string type;                      // "move_folder", "archive", "delete", "mark_read", ...
  std::optional<std::string> folder_id;  // the target of "move_folder"

  bool operator==(const RuleAction&) const = default;
};

struct RuleDto {
  std::string id;
  std::optional<std::string> account_id;  // none: the rule applies to every account
  std::string name;
  std::int64_t priority = 0;  // smaller first
  bool is_enabled = false;
  std::string match_mode;  // "all" or "any"
  std::vector<RuleCondition> conditions;
  std::vector<RuleAction> actions;
  bool stop_processing = false;
  std::int64_t hit_count = 0;

  bool operator==(const RuleDto&) const = default;
};

// Every member, in the record's key order and the rules row's column order.
inline constexpr auto kRuleFields = std::tuple{
    field("id", &RuleDto::id),
    field("account_id", &RuleDto::account_id),
    field("name", &RuleDto::name),
    field("priority", &RuleDto::priority),
    field("is_enabled", &RuleDto::is_enabled),
    field("match_mode", &RuleDto::match_mode),
    field("conditions", &RuleDto::conditions),
    field("actions", &RuleDto::actions),
    field("stop_processing", &RuleDto::stop_processing),
    field("hit_count", &RuleDto::hit_count),
};

core::json::Ordered serialize_rule_dto(const RuleDto& rule);
core::json::Ordered serialize_rule_condition(const RuleCondition& condition);
// Without a folder the action is written as {"type":...} alone.
core::json::Ordered serialize_rule_action(const RuleAction& action);

// The parts inside a rule written from its field list.
inline core::json::Ordered json_value(const RuleCondition& condition) {
  return serialize_rule_condition(condition);
}
inline core::json::Ordered json_value(const RuleAction& action) {
  return serialize_rule_action(action);
}

// The stored `conditions_json` and `actions_json` texts.
std::string write_rule_conditions_json(const std::vector<RuleCondition>& conditions);
std::string write_rule_actions_json(const std::vector<RuleAction>& actions);

core::json::Read<RuleCondition> read_rule_condition(const core::json::Node& node);
core::json::Read<RuleAction> read_rule_action(const core::json::Node& node);

// Stored columns; callers take an unreadable list as empty.
core::json::Read<std::vector<RuleCondition>> parse_rule_conditions_json(std::string_view text);
core::json::Read<std::vector<RuleAction>> parse_rule_actions_json(std::string_view text);

// Command arguments already parsed by the shell.
core::json::Read<std::vector<RuleCondition>> read_rule_conditions_arg(const core::json::Node& value);
core::json::Read<std::vector<RuleAction>> read_rule_actions_arg(const core::json::Node& value);

}  // namespace zx::mail
