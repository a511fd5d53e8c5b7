/*
 * Checks how mail rules are matched, applied and validated, with everything built in memory and no
 * database opened. A single invoice message feeds the matching and applying tests, and small
 * tables or hand-made rules vary one thing at a time around it. Conditions decide whether a rule
 * fires, the actions of fired rules add up in one RuleOutcome, and validation reports the first
 * problem it meets as a French text. Those texts are compared whole, so rewording one means
 * changing the table here too.
 */
#include "mail/store/rule_evaluation.hpp"

#include <gtest/gtest.h>

#include "mail/store/rules_store.hpp"

namespace zx::mail {
namespace {

// Several table rows lean on details of this message: the padded subject, a display name beside
// one recipient only, and one attachment name with "facture" in it and one without. Changing a
// value means working the expected results out again.
RuleMessage invoice_message() {
  RuleMessage m;
  m.account_id = "a1";
  m.from_email = "billing@fournisseur.ch";
  m.from_name = "Service Facturation";
  m.to_text = "Anna Muster <anna@x.ch>, bob@x.ch";
  m.subject = "  Facture 2026-0842 ";
  m.body_text = "Veuillez trouver la facture ci-jointe.";
  m.attachment_names = {"facture.pdf", "conditions.txt"};
  return m;
}

// A field with several values holds as soon as one value passes. That is why attachment_name
// not_contains "facture" is true with conditions.txt present, yet false on the bare message, which
// has no name to pass. An unknown field (cc_email) or operator (matches) gives false rather than
// an error.
TEST(RuleCondition, FieldsAndOperatorsAgainstOneMessage) {
  const RuleMessage m = invoice_message();
  // The bare copy differs in two ways only, no attachments and one plain recipient, so a row whose
  // two results differ shows the effect of exactly those.
  RuleMessage bare = m;
  bare.attachment_names.clear();
  bare.to_text = "bob@x.ch";
  struct Case {
    RuleCondition condition;
    bool on_message, on_bare;
  };
  const Case cases[] = {
      {{"subject", "equals", " facture 2026-0842"}, true, true},
      {{"subject", "starts_with", "FACTURE"}, true, true},
      {{"subject", "ends_with", "0842"}, true, true},
      {{"subject", "contains", ""}, true, true},
      {{"subject", "not_contains", "rappel"}, true, true},
      {{"subject", "not_contains", "facture"}, false, false},
      {{"subject", "matches", "facture"}, false, false},
      {{"from_email", "contains", "FACTURATION"}, true, true},  // only in the display name
      {{"from_email", "ends_with", "@fournisseur.ch"}, true, true},
      {{"from_name", "contains", "billing"}, false, false},
      {{"to_email", "equals", "bob@x.ch"}, false, true},
      {{"to_email", "contains", "anna muster"}, true, false},
      {{"body_text", "contains", "ci-jointe"}, true, true},
      {{"attachment_name", "ends_with", ".pdf"}, true, false},
      {{"attachment_name", "not_contains", "facture"}, true, false},  // one name lacks it
      {{"has_attachments", "equals", "oui"}, true, false},
      {{"has_attachments", "contains", ""}, true, false},
      {{"has_attachments", "equals", " NON "}, false, true},
      {{"has_attachments", "equals", "False"}, false, true},
      {{"has_attachments", "equals", "0"}, false, true},
      {{"cc_email", "contains", "x"}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_rule_condition(c.condition, m), c.on_message)
        << c.condition.field << " " << c.condition.op << " '" << c.condition.value << "'";
    EXPECT_EQ(match_rule_condition(c.condition, bare), c.on_bare)
        << c.condition.field << " " << c.condition.op << " '" << c.condition.value << "' (bare)";
  }
  // Only A-Z are folded: an accented capital does not match its small form.
  EXPECT_FALSE(match_condition_value("été", "contains", "ÉTÉ"));
  // Trimming leaves nothing of the three spaces, so they equal an empty value.
  EXPECT_TRUE(match_condition_value("   ", "equals", ""));
}

// Builds a rule that fires on the invoice message unless a test changes it: enabled, bound to no
// account, with a default condition that the subject meets.
RuleDto rule(std::string id, std::int64_t priority, std::vector<RuleAction> actions,
             std::vector<RuleCondition> conditions = {{"subject", "contains", "facture"}}) {
  RuleDto r;
  r.id = std::move(id);
  r.priority = priority;
  r.is_enabled = true;
  r.match_mode = "all";
  r.conditions = std::move(conditions);
  r.actions = std::move(actions);
  r.stop_processing = false;
  return r;
}

TEST(ApplyRules, SelectionOrderAndActions) {
  const RuleMessage m = invoice_message();
  const RuleAction to_a{"move_folder", "A"}, to_b{"move_folder", "B"};

  auto first = rule("r1", 1, {to_a});
  // The rules are passed in reverse but run by ascending priority, r1 then r2. Both move the
  // message, and the later one wins, so the folder ends as B; mark_read comes from r2 alone.
  auto second = rule("r2", 2, {to_b, {"mark_read", std::nullopt}});
  RuleOutcome expected;
  expected.matched_rule_ids = {"r1", "r2"};
  expected.move_to_folder_id = "B";
  expected.mark_read = true;
  EXPECT_EQ(apply_rules({second, first}, m), expected);

  // A stopping rule still applies its own actions. r2 is then not reached, so the folder stays A
  // and mark_read stays unset.
  first.stop_processing = true;
  RuleOutcome stopped;
  stopped.matched_rule_ids = {"r1"};
  stopped.move_to_folder_id = "A";
  EXPECT_EQ(apply_rules({second, first}, m), stopped);

  // Equal priorities keep their given order.
  EXPECT_EQ(apply_rules({rule("x", 10, {}), rule("y", 5, {}), rule("z", 10, {})}, m).matched_rule_ids,
            (std::vector<std::string>{"y", "x", "z"}));

  // All four rules share priority 1 and differ in why they should or shouldn't fire. Their flags
  // tell them apart: archive would betray the disabled rule or the one of account a2, mark_spam
  // the one without conditions.
  auto disabled = rule("off", 1, {{"archive", std::nullopt}});
  disabled.is_enabled = false;
  auto other_account = rule("other", 1, {{"archive", std::nullopt}});
  other_account.account_id = "a2";
  auto own_account = rule("own", 1, {{"mark_starred", std::nullopt}});
  own_account.account_id = "a1";
  // The explicit {} replaces the default condition. Under "any" an empty list has no condition
  // that could hold, so the rule must not fire.
  auto no_conditions = rule("empty", 1, {{"mark_spam", std::nullopt}}, {});
  no_conditions.match_mode = "any";
  const RuleOutcome selected = apply_rules({disabled, other_account, own_account, no_conditions}, m);
  EXPECT_EQ(selected.matched_rule_ids, std::vector<std::string>{"own"});
  EXPECT_TRUE(selected.mark_starred);
  EXPECT_FALSE(selected.archive || selected.mark_spam);

  // A move without a folder id is skipped and leaves the target unset. It must not end the rule,
  // since mark_spam, listed after it, still has to take effect.
  auto flags = rule("flags", 1,
                    {{"archive", std::nullopt},
                     {"mark_read", std::nullopt},
                     {"delete", std::nullopt},
                     {"send_to_kelvo", std::nullopt},
                     {"move_folder", std::nullopt},
                     {"mark_spam", std::nullopt}});
  const RuleOutcome all_flags = apply_rules({flags}, m);
  EXPECT_TRUE(all_flags.archive && all_flags.mark_read && all_flags.delete_message &&
              all_flags.send_to_kelvo && all_flags.mark_spam);
  EXPECT_EQ(all_flags.move_to_folder_id, std::nullopt);
}

TEST(ApplyRules, MatchModes) {
  const RuleMessage m = invoice_message();
  // The subject holds "facture" but not "rappel", so exactly one condition passes: enough for
  // "any", too little for "all".
  const std::vector<RuleCondition> one_of_two = {{"subject", "contains", "facture"},
                                                 {"subject", "contains", "rappel"}};
  auto any = rule("any", 1, {}, one_of_two);
  any.match_mode = "any";
  auto capital_any = any;
  capital_any.match_mode = "ANY";  // not the word "any": behaves like "all"
  EXPECT_EQ(apply_rules({any}, m).matched_rule_ids.size(), 1u);
  EXPECT_TRUE(apply_rules({capital_any}, m).matched_rule_ids.empty());
  EXPECT_TRUE(apply_rules({rule("all", 1, {}, one_of_two)}, m).matched_rule_ids.empty());
}

// Checks run in the order name, mode, conditions, actions. The first row has a blank name and also
// lacks conditions and actions, yet only the name is reported.
TEST(ValidateRule, FirstFailureInOrder) {
  const std::vector<RuleCondition> ok_conditions = {{"subject", "contains", "x"}};
  const std::vector<RuleAction> ok_actions = {{"archive", std::nullopt}};
  struct Case {
    std::string name, mode;
    std::vector<RuleCondition> conditions;
    std::vector<RuleAction> actions;
    std::optional<std::string> failure;
  };
  // Rejected words are quoted as given: the mode " any" is not trimmed, hence two spaces in its
  // message, and "Subject" fails because field names are case-sensitive. A value of spaces is
  // refused for subject, but has_attachments may have an empty one, as the last row shows; nullopt
  // there means the rule is valid.
  const Case cases[] = {
      {" \t", "all", {}, {}, "Le nom de la regle ne peut pas etre vide."},
      {"R", " any", ok_conditions, ok_actions, "Mode de correspondance invalide :  any"},
      {"R", "all", {}, ok_actions, "Ajoutez au moins une condition a la regle."},
      {"R", "all", {{"Subject", "contains", "x"}}, ok_actions, "Champ de condition inconnu : Subject"},
      {"R", "all", {{"has_attachments", "is", ""}}, ok_actions, "Operateur de condition inconnu : is"},
      {"R",
       "all",
       {{"subject", "equals", "  "}},
       ok_actions,
       "La valeur de condition ne peut pas etre vide."},
      {"R", "all", ok_conditions, {}, "Ajoutez au moins une action a la regle."},
      {"R", "all", ok_conditions, {{"forward", std::nullopt}}, "Action de regle inconnue : forward"},
      {"R",
       "all",
       ok_conditions,
       {{"move_folder", " "}},
       "Selectionnez un dossier cible pour l'action de deplacement."},
      {"R",
       "all",
       ok_conditions,
       {{"move_folder", std::nullopt}},
       "Selectionnez un dossier cible pour l'action de deplacement."},
      {"R",
       "any",
       {{"has_attachments", "equals", ""}},
       {{"move_folder", "f1"}, {"delete", std::nullopt}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_rule(c.name, c.mode, c.conditions, c.actions), c.failure) << c.failure.value_or("ok");
  }
}

}  // namespace
}  // namespace zx::mail
