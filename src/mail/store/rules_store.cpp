#include "mail/store/rules_store.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/store/rule_validation.hpp"
#include "mail/store/store_support.hpp"

namespace zx::mail {
namespace {

using core::Connection;

constexpr std::string_view kRuleColumns =
    "SELECT id, account_id, name, priority, is_enabled, match_mode, conditions_json, actions_json,"
    " stop_processing, hit_count FROM rules";
constexpr std::string_view kOrder = " ORDER BY priority ASC, created_at ASC";

std::int64_t read_hit_count(Connection& connection, std::string_view id) {
  auto count = query_row(
      connection, "SELECT hit_count FROM rules WHERE id = ?1",
      [](core::RowReader& row) { return row.integer(0); }, id);
  return count && *count ? **count : 0;
}

}  // namespace

RuleDto map_rule_row(core::RowReader& row) {
  RuleDto r;
  r.id = row.text(0);
  r.account_id = row.optional_text(1);
  r.name = row.text(2);
  r.priority = row.integer(3);
  r.is_enabled = row.flag(4);
  r.match_mode = row.text(5);
  r.conditions = or_empty(parse_rule_conditions_json(row.text(6)));
  r.actions = or_empty(parse_rule_actions_json(row.text(7)));
  r.stop_processing = row.flag(8);
  r.hit_count = row.integer(9);
  return r;
}

StoreResult<std::vector<RuleDto>> list_rules(const MailDb& db, const std::optional<std::string>& account_id) {
  const bool for_account = given(account_id);
  const std::string sql = std::string(kRuleColumns) +
                          (for_account ? " WHERE account_id = ?1 OR account_id IS NULL" : "") +
                          std::string(kOrder);
  return with_mail_db(db, [&](Connection& c) {
    return for_account ? query_rows(c, sql, map_rule_row, *account_id) : query_rows(c, sql, map_rule_row);
  });
}

StoreResult<RuleDto> upsert_rule(const MailDb& db, const std::optional<std::string>& id,
                                 const std::optional<std::string>& account_id, std::string_view name,
                                 std::int64_t priority, bool is_enabled, std::string_view match_mode,
                                 const std::vector<RuleCondition>& conditions,
                                 const std::vector<RuleAction>& actions, bool stop_processing) {
  if (auto failure = validate_rule(name, match_mode, conditions, actions)) return std::unexpected(*failure);
  const std::int64_t now = core::now_unix();
  RuleDto rule;
  rule.id = given(id) ? *id : core::uuid_v4();
  rule.account_id = given(account_id) ? account_id : std::nullopt;
  rule.name = std::string(core::trim(name));
  rule.priority = priority;
  rule.is_enabled = is_enabled;
  rule.match_mode = std::string(match_mode);
  rule.conditions = conditions;
  rule.actions = actions;
  rule.stop_processing = stop_processing;
  return with_mail_db(db, [&](Connection& c) -> StoreResult<RuleDto> {
    auto saved = run_statement(
        c,
        "INSERT INTO rules (id, account_id, name, priority, is_enabled, match_mode, conditions_json,"
        " actions_json, stop_processing, hit_count, created_at, updated_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10, ?10)"
        " ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id, name = excluded.name,"
        " priority = excluded.priority, is_enabled = excluded.is_enabled, match_mode = excluded.match_mode,"
        " conditions_json = excluded.conditions_json, actions_json = excluded.actions_json,"
        " stop_processing = excluded.stop_processing, updated_at = excluded.updated_at",
        rule.id, rule.account_id, rule.name, rule.priority, rule.is_enabled, rule.match_mode,
        write_rule_conditions_json(rule.conditions), write_rule_actions_json(rule.actions),
        rule.stop_processing, now);
    if (!saved) return std::unexpected(std::move(saved.error()));
    rule.hit_count = read_hit_count(c, rule.id);
    return rule;
  });
}

StoreResult<void> delete_rule(const MailDb& db, std::string_view rule_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    return run_statement(c, "DELETE FROM rules WHERE id = ?1", rule_id);
  });
}

StoreResult<void> record_rule_hit(const MailDb& db, std::string_view rule_id) {
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    return run_statement(c, "UPDATE rules SET hit_count = hit_count + 1, last_hit_at = ?2 WHERE id = ?1",
                         rule_id, now);
  });
}

}  // namespace zx::mail
