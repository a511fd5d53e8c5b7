#pragma once
// Whether a rule may be saved, and if not, why (in French). Pure: no store, no state.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/rule_records.hpp"

namespace zx::mail {

// The words a rule may use, matched exactly and case-sensitively.
bool is_rule_condition_field(std::string_view field);
bool is_rule_operator(std::string_view op);
bool is_rule_action_type(std::string_view type);

// None when the rule is acceptable, else the first failure, checked in this order: name, match mode,
// conditions (each field, operator and value), actions (each type and move target).
std::optional<std::string> validate_rule(std::string_view name, std::string_view match_mode,
                                         const std::vector<RuleCondition>& conditions,
                                         const std::vector<RuleAction>& actions);

}  // namespace zx::mail
