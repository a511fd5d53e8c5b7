/*
 * Checks a rule's words and required values before it may be saved, and answers the first failure
 * as a French text for the user. validate_rule goes through the name, the match mode, the
 * conditions and the actions, and hands each condition and action to its own helper. The helpers
 * look words up in three fixed tables through the is_rule_ functions.
 */
#include "mail/store/rule_validation.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace zx::mail {
namespace {

// These words must agree with the ones match_rule_condition tests: a field added only here could
// be saved, but its condition would never hold.
constexpr std::array<std::string_view, 7> kConditionFields = {
    "subject", "to_email", "from_name", "body_text", "from_email", "attachment_name", "has_attachments"};
constexpr std::array<std::string_view, 5> kOperators = {"equals", "contains", "starts_with", "ends_with",
                                                        "not_contains"};
// gather_actions passes over a type it does not know, so a new word needs a branch there as well.
constexpr std::array<std::string_view, 7> kActionTypes = {
    "delete", "archive", "mark_read", "mark_spam", "move_folder", "send_to_kelvo", "mark_starred"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

std::optional<std::string> validate_condition(const RuleCondition& c) {
  if (!is_rule_condition_field(c.field)) return "Champ de condition inconnu : " + c.field;
  if (!is_rule_operator(c.op)) return "Operateur de condition inconnu : " + c.op;
  // has_attachments may have a blank value, which evaluation reads as wanting attachments. Its
  // operator must still be a known one, though evaluation does not use it.
  if (c.field != "has_attachments" && core::is_blank(c.value)) {
    return std::string("La valeur de condition ne peut pas etre vide.");
  }
  return std::nullopt;
}

std::optional<std::string> validate_action(const RuleAction& a) {
  if (!is_rule_action_type(a.type)) return "Action de regle inconnue : " + a.type;
  // An absent folder id is treated like a blank one. Whether the folder exists is not checked
  // here.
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

std::optional<std::string> validate_rule(std::string_view name, std::string_view match_mode,
                                         const std::vector<RuleCondition>& conditions,
                                         const std::vector<RuleAction>& actions) {
  if (core::is_blank(name)) return std::string("Le nom de la regle ne peut pas etre vide.");
  if (match_mode != "all" && match_mode != "any") {
    return "Mode de correspondance invalide : " + std::string(match_mode);
  }
  // Evaluation never matches a rule without conditions, so saving one would have no effect.
  if (conditions.empty()) return std::string("Ajoutez au moins une condition a la regle.");
  for (const RuleCondition& c : conditions) {
    // The first failure ends the check: with a bad operator in condition 1 and a blank value in
    // condition 2, only the operator is reported.
    if (auto failure = validate_condition(c)) return failure;
  }
  if (actions.empty()) return std::string("Ajoutez au moins une action a la regle.");
  for (const RuleAction& a : actions) {
    if (auto failure = validate_action(a)) return failure;
  }
  return std::nullopt;
}

}  // namespace zx::mail
