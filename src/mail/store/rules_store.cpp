/*
 * Stores the filing rules in the rules table and reads them back as RuleDto values. upsert_rule
 * validates first, fills a RuleDto, writes it in one statement and reads the hit count back; the
 * conditions and actions are kept as JSON text. The reading functions share one SELECT and one row
 * mapper, and list_rules adds the order in which the rules are evaluated. record_rule_hit is
 * separate from saving, so editing a rule and counting its matches do not disturb each other.
 */
#include "mail/store/rules_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/store/row_columns.hpp"
#include "mail/store/store_support.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// This list gives the SELECT its columns and map_rule_row its fields. It must be defined before
// kRuleQuery, which reads it while the globals are being initialised.
const std::vector<Column<RuleDto>> kRuleRow = field_columns(kRuleFields);
const std::string kRuleQuery = fmt::format("SELECT {} FROM rules", column_list<RuleDto>(kRuleRow));
// Lower priority numbers come first, and the older rule leads between equals. apply_rules sorts
// stably, so that tie order also decides which of two equal rules sets the final move target. The
// leading space matters, as the text is appended directly to the query.
constexpr std::string_view kOrder = " ORDER BY priority ASC, created_at ASC";

// A failed read and a missing row both give 0, so a save that has already succeeded is not
// reported as failed because of its count.
std::int64_t read_hit_count(Connection& connection, std::string_view id) {
  auto count = query_row(
      connection, "SELECT hit_count FROM rules WHERE id = ?1",
      [](core::RowReader& row) { return row.integer(0); }, id);
  return count && *count ? **count : 0;
}

// The spelling is what gets stored and later compared at evaluation; renaming a word here would
// leave the stored rules that use it without a match.
constexpr std::array<std::string_view, 7> kConditionFields = {
    "subject", "to_email", "from_name", "body_text", "from_email", "attachment_name", "has_attachments"};
constexpr std::array<std::string_view, 5> kOperators = {"equals", "contains", "starts_with", "ends_with",
                                                        "not_contains"};
constexpr std::array<std::string_view, 7> kActionTypes = {
    "delete", "archive", "mark_read", "mark_spam", "move_folder", "send_to_kelvo", "mark_starred"};

// The table size is deduced, so one template serves the seven-word and the five-word tables. The
// comparison is exact: "Subject" is not found.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

// The field is checked first, then the operator, then the value, so a condition wrong in several
// ways reports its field.
std::optional<std::string> validate_condition(const RuleCondition& c) {
  if (!is_rule_condition_field(c.field)) return "Champ de condition inconnu : " + c.field;
  if (!is_rule_operator(c.op)) return "Operateur de condition inconnu : " + c.op;
  if (c.field != "has_attachments" && core::is_blank(c.value)) {
    return std::string("La valeur de condition ne peut pas etre vide.");
  }
  return std::nullopt;
}

std::optional<std::string> validate_action(const RuleAction& a) {
  if (!is_rule_action_type(a.type)) return "Action de regle inconnue : " + a.type;
  // Only move_folder needs a target; a folder id on another action type is accepted without a
  // check.
  if (a.type == "move_folder" && core::is_blank(a.folder_id.value_or(""))) {
    return std::string("Selectionnez un dossier cible pour l'action de deplacement.");
  }
  return std::nullopt;
}

}  // namespace

bool is_rule_condition_field(std::string_view field) {
  return one_of(kConditionFields, field);
}
bool is_rule_operator(std::string_view op) {
  return one_of(kOperators, op);
}
bool is_rule_action_type(std::string_view type) {
  return one_of(kActionTypes, type);
}

// Reads nothing but its arguments, so it can run before a database connection is taken. Both lists
// must be non-empty, and the actions are looked at only once all the conditions have passed.
std::optional<std::string> validate_rule(std::string_view name, std::string_view match_mode,
                                         const std::vector<RuleCondition>& conditions,
                                         const std::vector<RuleAction>& actions) {
  if (core::is_blank(name)) return std::string("Le nom de la regle ne peut pas etre vide.");
  if (match_mode != "all" && match_mode != "any") {
    return "Mode de correspondance invalide : " + std::string(match_mode);
  }
  if (conditions.empty()) return std::string("Ajoutez au moins une condition a la regle.");
  for (const RuleCondition& c : conditions) {
    if (auto failure = validate_condition(c)) return failure;
  }
  if (actions.empty()) return std::string("Ajoutez au moins une action a la regle.");
  for (const RuleAction& a : actions) {
    if (auto failure = validate_action(a)) return failure;
  }
  return std::nullopt;
}

// Values are read by the columns of kRuleRow, so the row must come from a query that selects them
// in that order, as kRuleQuery does.
RuleDto map_rule_row(core::RowReader& row) {
  return read_columns<RuleDto>(row, kRuleRow);
}

StoreResult<std::vector<RuleDto>> list_rules(const MailDb& db, const std::optional<std::string>& account_id) {
  const bool for_account = given(account_id);
  // Global rules have a NULL account, which an equality test never matches in SQL, hence the
  // separate IS NULL branch.
  const std::string sql =
      kRuleQuery + (for_account ? " WHERE account_id = ?1 OR account_id IS NULL" : "") + std::string(kOrder);
  return with_mail_db(db, [&](Connection& c) {
    // The parameter ?1 exists only in the filtered query, so the account id is bound only in that
    // case.
    return for_account ? query_rows(c, sql, map_rule_row, *account_id) : query_rows(c, sql, map_rule_row);
  });
}

StoreResult<std::optional<RuleDto>> get_rule(const MailDb& db, std::string_view id) {
  return with_mail_db(
      db, [&](Connection& c) { return query_row(c, kRuleQuery + " WHERE id = ?1", map_rule_row, id); });
}

StoreResult<RuleDto> upsert_rule(const MailDb& db, const std::optional<std::string>& id,
                                 const std::optional<std::string>& account_id, std::string_view name,
                                 std::int64_t priority, bool is_enabled, std::string_view match_mode,
                                 const std::vector<RuleCondition>& conditions,
                                 const std::vector<RuleAction>& actions, bool stop_processing) {
  // Validation comes before the id is made and the database is used, so a refused rule leaves
  // nothing behind.
  if (auto failure = validate_rule(name, match_mode, conditions, actions)) return std::unexpected(*failure);
  const std::int64_t now = core::now_unix();
  RuleDto rule;
  // A given id is kept even if no rule has it yet; the statement below then inserts a rule under
  // that id.
  rule.id = given(id) ? *id : core::uuid_v4();
  // A blank account becomes NULL rather than an empty text, because list_rules recognises global
  // rules by NULL.
  rule.account_id = given(account_id) ? account_id : std::nullopt;
  rule.name = std::string(core::trim(name));
  rule.priority = priority;
  rule.is_enabled = is_enabled;
  rule.match_mode = std::string(match_mode);
  rule.conditions = conditions;
  rule.actions = actions;
  rule.stop_processing = stop_processing;
  return with_mail_db(db, [&](Connection& c) -> StoreResult<RuleDto> {
    // One statement covers both cases. The update part leaves out hit_count and created_at, so a
    // rule with 12 hits that is saved again keeps its 12 and its creation time, while the 0 and
    // the first ?10 apply to a new row only. A new column must be added to the insert list and, if
    // it can be edited, to the update list.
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
    // The count is read back because the rule built above does not know whether the row was new or
    // already had hits.
    rule.hit_count = read_hit_count(c, rule.id);
    return rule;
  });
}

StoreResult<void> delete_rule(const MailDb& db, std::string_view rule_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    return run_statement(c, "DELETE FROM rules WHERE id = ?1", rule_id);
  });
}

// The addition happens inside the UPDATE, so no count read earlier can overwrite a newer one.
// updated_at is left alone, as a hit is not an edit, and an id that names no rule changes no row.
StoreResult<void> record_rule_hit(const MailDb& db, std::string_view rule_id) {
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    return run_statement(c, "UPDATE rules SET hit_count = hit_count + 1, last_hit_at = ?2 WHERE id = ?1",
                         rule_id, now);
  });
}

}  // namespace zx::mail
