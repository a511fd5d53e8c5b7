#pragma once
// The rules store: the user's filing rules, validated before every save, with the count of the
// messages each one has matched. Every function holds the database's lock for its run and answers its
// value or a failure text (a validation text in French, or SQLite's own).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/rule_records.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// The words a rule may use, matched exactly and case-sensitively. Pure, like `validate_rule`.
bool is_rule_condition_field(std::string_view field);
bool is_rule_operator(std::string_view op);
bool is_rule_action_type(std::string_view type);

// None when the rule is acceptable, else the first failure, checked in this order: name, match mode,
// conditions (each field, operator and value), actions (each type and move target).
std::optional<std::string> validate_rule(std::string_view name, std::string_view match_mode,
                                         const std::vector<RuleCondition>& conditions,
                                         const std::vector<RuleAction>& actions);

// The rules of `account_id` and the global ones, or every rule when no account (or a blank one) is
// given; by priority, then creation time. A stored list that cannot be read comes back empty.
StoreResult<std::vector<RuleDto>> list_rules(const MailDb& db, const std::optional<std::string>& account_id);

// The rule with that id, none when there is no such rule.
StoreResult<std::optional<RuleDto>> get_rule(const MailDb& db, std::string_view id);

// Saves a new rule (blank or absent id: a new UUID) or replaces the one with that id, keeping its
// hit count and creation time. A blank account id makes the rule global; the name is stored trimmed.
StoreResult<RuleDto> upsert_rule(const MailDb& db, const std::optional<std::string>& id,
                                 const std::optional<std::string>& account_id, std::string_view name,
                                 std::int64_t priority, bool is_enabled, std::string_view match_mode,
                                 const std::vector<RuleCondition>& conditions,
                                 const std::vector<RuleAction>& actions, bool stop_processing);

// An id that names no rule changes nothing and is no failure.
StoreResult<void> delete_rule(const MailDb& db, std::string_view rule_id);

// Counts one matched message for the rule and stamps the time.
StoreResult<void> record_rule_hit(const MailDb& db, std::string_view rule_id);

// One row of `id, account_id, name, priority, is_enabled, match_mode, conditions_json, actions_json,
// stop_processing, hit_count`.
RuleDto map_rule_row(core::RowReader& row);

}  // namespace zx::mail
