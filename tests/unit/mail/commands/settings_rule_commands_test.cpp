/*
 * Runs the mail rule commands with JSON arguments and checks their replies and the rules table.
 * Arguments are assembled as text, so a test can replace a single part with an invalid one and
 * leave the rest acceptable. A save passes three stages that the tests keep apart: reading the
 * arguments, which fails with a plain string; checking the rule's content, which fails with a
 * fixed message; and writing to the store, whose own error text is passed on. The first two must
 * leave the table empty.
 */
#include <gtest/gtest.h>

#include "unit/mail/commands/settings_command_harness.hpp"

namespace zx::mail {
namespace {

using Json = nlohmann::json;

// This condition and the action below pass all checks, so a test that uses them fails only for the
// part it changes.
constexpr std::string_view kCondition = R"({"field":"subject","op":"contains","value":"facture"})";
constexpr std::string_view kAction = R"({"type":"mark_read"})";

// A rule's arguments: `members` (possibly empty) then the given conditions and actions.
std::string rule_args(std::string_view members, std::string_view conditions = kCondition,
                      std::string_view actions = kAction) {
  // The parts are pasted in as raw JSON without escaping. An empty `conditions` or `actions` gives
  // an empty array, not a missing member, which is how the tests reach the "at least one" checks.
  std::string args = "{";
  if (!members.empty()) args += std::string(members) + ",";
  return args + R"("conditions":[)" + std::string(conditions) + R"(],"actions":[)" + std::string(actions) +
         "]}";
}

class RuleCommands : public SettingsCommandTest {
 protected:
  Json save(std::string args) { return ok("mail_save_rule", std::move(args)); }

  std::vector<std::string> listed_ids(std::string args) {
    std::vector<std::string> ids;
    // Keeps the order of the reply, since the listing test compares positions as well as members.
    for (const Json& rule : ok("mail_list_rules", std::move(args))) ids.push_back(rule["id"]);
    return ids;
  }
};

TEST_F(RuleCommands, ARuleWithOnlyTheRequiredPartsGetsTheDefaults) {
  const Json saved = save(rule_args(R"("name":"  Factures ")"));
  // Only the name was given, and it comes back trimmed. The action has no folder_id in the reply
  // either: an absent folder is left out, not returned as null.
  EXPECT_EQ(saved, (Json{{"id", saved["id"]},
                         {"account_id", nullptr},
                         {"name", "Factures"},
                         {"priority", 100},
                         {"is_enabled", true},
                         {"match_mode", "all"},
                         {"conditions", Json::array({Json::parse(kCondition)})},
                         {"actions", Json::array({Json::parse(kAction)})},
                         {"stop_processing", true},
                         {"hit_count", 0}}));
  EXPECT_EQ(saved["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(ok("mail_list_rules", "{}"), Json::array({saved}));
}

TEST_F(RuleCommands, TheFirstFailingCheckIsAnsweredAndNothingIsWritten) {
  struct Case {
    std::string args, message;
  };
  // Two cases hold two faults to fix the order of the checks: a blank name is reported before the
  // missing conditions, and the unknown field of the first condition before the unknown operator
  // of the second. Names of modes and fields are case-sensitive, so "ANY" and "Subject" fail. In
  // the blank value, \t is a JSON escape that the parser turns into a tab.
  const Case cases[] = {
      {rule_args(R"("name":" ")", ""), "Le nom de la regle ne peut pas etre vide."},
      {rule_args(R"("name":"R","match_mode":"ANY")"), "Mode de correspondance invalide : ANY"},
      {rule_args(R"("name":"R")", ""), "Ajoutez au moins une condition a la regle."},
      {rule_args(
           R"("name":"R")",
           R"({"field":"Subject","op":"contains","value":"x"},{"field":"subject","op":"like","value":"x"})"),
       "Champ de condition inconnu : Subject"},
      {rule_args(R"("name":"R")", R"({"field":"from_email","op":"like","value":"x"})"),
       "Operateur de condition inconnu : like"},
      {rule_args(R"("name":"R")", R"({"field":"body_text","op":"equals","value":" \t "})"),
       "La valeur de condition ne peut pas etre vide."},
      {rule_args(R"("name":"R")", kCondition, ""), "Ajoutez au moins une action a la regle."},
      {rule_args(R"("name":"R")", kCondition, R"({"type":"forward"})"), "Action de regle inconnue : forward"},
      {rule_args(R"("name":"R")", kCondition, R"({"type":"move_folder","folder_id":"  "})"),
       "Selectionnez un dossier cible pour l'action de deplacement."},
      {rule_args(R"("name":"R")", kCondition, R"({"type":"move_folder"})"),
       "Selectionnez un dossier cible pour l'action de deplacement."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(failure("mail_save_rule", c.args), command_error("VALIDATION", c.message, false));
  }
  // One count after the loop is enough, because a row written by any of the cases would still be
  // there.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rules"), 0);
}

TEST_F(RuleCommands, ValuesAreStoredAsGivenWhereTheChecksAllowIt) {
  // An empty value is accepted for has_attachments although body_text refuses a blank one, and " x
  // " keeps its spaces although a name is trimmed. A move only needs a non-blank folder id:
  // "nowhere" is stored without a check that such a folder exists.
  const Json saved = save(rule_args(
      R"("name":"R","match_mode":"any","priority":-5,"is_enabled":false,"stop_processing":false)",
      R"({"field":"has_attachments","op":"equals","value":""},{"field":"subject","op":"contains","value":" x "})",
      R"({"type":"mark_read","folder_id":"f-1"},{"type":"move_folder","folder_id":"nowhere"})"));
  EXPECT_EQ(saved["match_mode"], "any");
  EXPECT_EQ(saved["priority"], -5);
  EXPECT_EQ(saved["is_enabled"], false);
  EXPECT_EQ(saved["stop_processing"], false);
  EXPECT_EQ(saved["conditions"][1]["value"], " x ");
  EXPECT_EQ(saved["actions"], Json::parse(R"([{"type":"mark_read","folder_id":"f-1"},)"
                                          R"({"type":"move_folder","folder_id":"nowhere"}])"));
  // Listing must give back exactly what the save replied, which shows that the reply matches the
  // stored rule.
  EXPECT_EQ(ok("mail_list_rules", "{}")[0], saved);
}

TEST_F(RuleCommands, SavingAgainKeepsTheHitCount) {
  save(rule_args(R"("id":"r1","name":"First")"));
  // Set by SQL because a new rule starts with a hit count of 0, which could not show whether the
  // second save kept it.
  exec("UPDATE rules SET hit_count = 5, created_at = 7 WHERE id = 'r1'");
  const Json again = save(rule_args(R"("id":"r1","name":"Second","priority":3)"));
  EXPECT_EQ(again["hit_count"], 5);
  EXPECT_EQ(again["name"], "Second");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rules"), 1);
  // One sum checks two columns: the kept creation time 7 plus the new priority 3 is 10. A priority
  // left at its first default of 100 would give 107, and a renewed creation time would also change
  // the sum.
  EXPECT_EQ(scalar("SELECT created_at + priority FROM rules"), 10);
}

TEST_F(RuleCommands, ListsByPriorityWithTheGlobalRulesOfAnAccount) {
  add_account("acc-1", "one@x.ch");
  add_account("acc-2", "two@x.ch");
  // The rules are saved in an order that differs from the expected list, so the result cannot come
  // from insertion order.
  save(rule_args(R"("id":"zero","name":"Z","priority":0,"account_id":"acc-1")"));
  save(rule_args(R"("id":"other","name":"O","priority":-10,"account_id":"acc-2")"));
  // A blank account makes the rule global, just like leaving it out. Without a priority it gets
  // 100 and so sorts last.
  save(rule_args(R"("id":"global","name":"G","account_id":" ")"));
  save(rule_args(R"("id":"negative","name":"N","priority":-1)"));
  // Lower numbers come first: -1, 0, 100. The rule of acc-2 is left out although its -10 would
  // lead the list.
  EXPECT_EQ(listed_ids(R"({"account_id":"acc-1"})"),
            (std::vector<std::string>{"negative", "zero", "global"}));
  // A blank account means no filter, not "global rules only", so the rules of both accounts
  // appear.
  EXPECT_EQ(listed_ids(R"({"account_id":""})"),
            (std::vector<std::string>{"other", "negative", "zero", "global"}));
  EXPECT_EQ(ok("mail_list_rules", R"({"account_id":"acc-1"})")[2]["account_id"], nullptr);
}

TEST_F(RuleCommands, DeleteAcknowledgesWhetherOrNotTheRuleExisted) {
  save(rule_args(R"("id":"r1","name":"R")"));
  EXPECT_EQ(ok("mail_delete_rule", R"({"rule_id":"r1"})"), (Json{{"ok", true}}));
  // The second delete finds no row and still answers ok, so a caller may repeat it.
  EXPECT_EQ(ok("mail_delete_rule", R"({"rule_id":"r1"})"), (Json{{"ok", true}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rules"), 0);
}

TEST_F(RuleCommands, MalformedPartsAreRefusedByTheArgumentReader) {
  // In turn: conditions that are not an array, a condition without op, an action without type, and
  // a fractional priority. The first element is spelled as std::string because all elements of the
  // braced list must have one type.
  for (const std::string& args : {std::string(R"({"name":"R","conditions":{},"actions":[]})"),
                                  rule_args(R"("name":"R")", R"({"field":"subject","value":"x"})"),
                                  rule_args(R"("name":"R")", kCondition, R"({"folder_id":"f"})"),
                                  rule_args(R"("name":"R","priority":1.5)")}) {
    SCOPED_TRACE(args);
    // A string instead of an error object shows that reading failed before the rule checks; the
    // empty actions of the first case are never reported.
    EXPECT_TRUE(failure("mail_save_rule", args).is_string());
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rules"), 0);
}

TEST_F(RuleCommands, StoreFailuresOfTheSaveAreValidationOthersInternal) {
  // Must run before the store is poisoned, since afterwards the save would fail with the poison
  // text and not with the foreign key.
  const Json unknown_account = failure("mail_save_rule", rule_args(R"("name":"R","account_id":"no-such")"));
  EXPECT_EQ(unknown_account["code"], "VALIDATION");
  EXPECT_EQ(unknown_account["retryable"], false);
  EXPECT_NE(unknown_account["message_fr"].get<std::string>().find("FOREIGN KEY"), std::string::npos);

  poison(db_);
  const std::string text(kPoisonedMailDbText);
  // The arguments are valid, so the failure comes from the store and not from a rule check. Only
  // the save reports it as VALIDATION and not retryable.
  EXPECT_EQ(failure("mail_save_rule", rule_args(R"("name":"R")")), command_error("VALIDATION", text, false));
  EXPECT_EQ(failure("mail_list_rules", "{}"), command_error("INTERNAL", text, true));
  EXPECT_EQ(failure("mail_delete_rule", R"({"rule_id":"r"})"), command_error("INTERNAL", text, true));
}

}  // namespace
}  // namespace zx::mail
