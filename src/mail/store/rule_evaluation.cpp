/*
 * Decides which filing rules hold for one message and merges what they ask for into one
 * RuleOutcome. apply_rules filters the rules, sorts them by priority and tests each one through
 * rule_matches, match_rule_condition and match_condition_value; gather_actions then adds what a
 * matched rule asks for. The list passed between these steps holds pointers into the caller's
 * vector, which must stay unchanged while they are used. An unknown field or operator makes its
 * condition false instead of raising an error.
 */
#include "mail/store/rule_evaluation.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace zx::mail {
namespace {

// One fitting name is enough. With no names to test the answer is false, even for not_contains.
bool holds_for_any_attachment(const RuleCondition& c, const RuleMessage& m) {
  return std::ranges::any_of(m.attachment_names, [&](const std::string& name) {
    return match_condition_value(name, c.op, c.value);
  });
}

// The operator plays no part: the value says whether attachments are wanted or not.
bool matches_has_attachments(std::string_view value, const RuleMessage& m) {
  const std::string wanted = core::ascii_lower(core::trim(value));
  const bool wants_none = wanted == "0" || wanted == "non" || wanted == "false";
  // Comparing the two flags covers both wishes: "0" with no attachments gives true == true and
  // holds, "1" with no attachments gives false == true and does not.
  return wants_none == m.attachment_names.empty();
}

bool rule_matches(const RuleDto& rule, const RuleMessage& message) {
  // all_of is true over an empty list, so without this check a rule with no conditions would match
  // each message.
  if (rule.conditions.empty()) return false;
  const auto holds = [&](const RuleCondition& c) { return match_rule_condition(c, message); };
  if (rule.match_mode == "any") return std::ranges::any_of(rule.conditions, holds);
  return std::ranges::all_of(rule.conditions, holds);
}

// Flags are set and not cleared, so actions add up over the matched rules. The move target is
// overwritten instead: if priority 1 moves to A and priority 5 to B, B remains.
void gather_actions(const RuleDto& rule, RuleOutcome& outcome) {
  outcome.matched_rule_ids.push_back(rule.id);
  for (const RuleAction& a : rule.actions) {
    if (a.type == "archive") outcome.archive = true;
    if (a.type == "mark_read") outcome.mark_read = true;
    if (a.type == "mark_starred") outcome.mark_starred = true;
    if (a.type == "mark_spam") outcome.mark_spam = true;
    if (a.type == "delete") outcome.delete_message = true;
    if (a.type == "send_to_kelvo") outcome.send_to_kelvo = true;
    if (a.type == "move_folder" && a.folder_id) outcome.move_to_folder_id = a.folder_id;
  }
}

}  // namespace

std::vector<const RuleDto*> select_applicable_rules(const std::vector<RuleDto>& rules,
                                                    std::string_view account_id) {
  std::vector<const RuleDto*> out;
  for (const RuleDto& rule : rules) {
    if (rule.is_enabled && (!rule.account_id || *rule.account_id == account_id)) out.push_back(&rule);
  }
  return out;
}

bool match_condition_value(std::string_view haystack, std::string_view op, std::string_view value) {
  const std::string h = core::ascii_lower(haystack);
  const std::string v = core::ascii_lower(core::trim(value));
  // This view points into h, which must outlive it. Searches inside the text use h untrimmed; the
  // equality, prefix and suffix tests ignore outer blanks, so " Invoice 42 " equals "invoice 42".
  const std::string_view trimmed = core::trim(h);
  if (op == "equals") return trimmed == v;
  if (op == "contains") return h.find(v) != std::string::npos;
  if (op == "starts_with") return trimmed.starts_with(v);
  if (op == "ends_with") return trimmed.ends_with(v);
  if (op == "not_contains") return h.find(v) == std::string::npos;
  return false;
}

bool match_rule_condition(const RuleCondition& c, const RuleMessage& m) {
  if (c.field == "subject") return match_condition_value(m.subject, c.op, c.value);
  if (c.field == "to_email") return match_condition_value(m.to_text, c.op, c.value);
  if (c.field == "from_name") return match_condition_value(m.from_name, c.op, c.value);
  if (c.field == "from_email") {
    return match_condition_value(m.from_email, c.op, c.value) ||
           match_condition_value(m.from_name, c.op, c.value);
  }
  if (c.field == "body_text") return match_condition_value(m.body_text, c.op, c.value);
  if (c.field == "attachment_name") return holds_for_any_attachment(c, m);
  if (c.field == "has_attachments") return matches_has_attachments(c.value, m);
  return false;
}

RuleOutcome apply_rules(const std::vector<RuleDto>& rules, const RuleMessage& message) {
  std::vector<const RuleDto*> ordered = select_applicable_rules(rules, message.account_id);
  std::ranges::stable_sort(ordered, {}, &RuleDto::priority);
  RuleOutcome outcome;
  for (const RuleDto* rule : ordered) {
    if (!rule_matches(*rule, message)) continue;
    gather_actions(*rule, outcome);
    // Reached after a match only: a rule that does not hold cannot stop the later ones.
    if (rule->stop_processing) break;
  }
  return outcome;
}

}  // namespace zx::mail
