#pragma once
// Evaluating filing rules against one incoming message. Pure: no store, no state; hits are counted
// by the caller.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/rule_records.hpp"

namespace zx::mail {

// The facts of one message that rules test.
struct RuleMessage {
  std::string account_id;
  std::string from_email;
  std::string from_name;
  std::string to_text;  // every To recipient in one text, as the store keeps it
  std::string subject;
  std::string body_text;
  std::vector<std::string> attachment_names;  // attachments that are not inline, in order
};

// What the matched rules ask for.
struct RuleOutcome {
  std::vector<std::string> matched_rule_ids;     // in evaluation order
  std::optional<std::string> move_to_folder_id;  // the last move target of the matched rules
  bool archive = false;
  bool mark_read = false;
  bool mark_starred = false;
  bool mark_spam = false;
  bool delete_message = false;  // the "delete" action
  bool send_to_kelvo = false;

  bool operator==(const RuleOutcome&) const = default;
};

// The enabled rules that are global or belong to `account_id`, in their given order.
std::vector<const RuleDto*> select_applicable_rules(const std::vector<RuleDto>& rules,
                                                    std::string_view account_id);

// Whether `op` holds between `haystack` and `value`, ASCII case-insensitively.
bool match_condition_value(std::string_view haystack, std::string_view op, std::string_view value);

bool match_rule_condition(const RuleCondition& condition, const RuleMessage& message);

// Evaluates the applicable rules by priority (stable: equal priorities keep their order) and
// gathers the actions of those that match, until one that stops processing.
RuleOutcome apply_rules(const std::vector<RuleDto>& rules, const RuleMessage& message);

}  // namespace zx::mail
