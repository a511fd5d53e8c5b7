/*
 * Covers the conditions and actions of mail rules as stored JSON, as command arguments and as part
 * of a complete rule. Actions are written and read back, conditions are checked in each direction,
 * and a table pins the error texts of both readers. The main difference between the two is what
 * may be missing: a condition needs all three values, an action just its type.
 */
#include "mail/records/rule_records.hpp"

#include <gtest/gtest.h>

#include "core/json/node.hpp"

namespace zx::mail {
namespace {

TEST(RuleRecords, ActionsWriteFolderOnlyWhenPresentAndReadBack) {
  const std::vector<RuleAction> actions = {{"move_folder", "f1"}, {"archive", std::nullopt}};
  // An action without a folder omits the folder_id key entirely; it is not written as null.
  const std::string text = write_rule_actions_json(actions);
  EXPECT_EQ(text, R"([{"type":"move_folder","folder_id":"f1"},{"type":"archive"}])");
  EXPECT_EQ(parse_rule_actions_json(text).value(), actions);
  // Reading is looser than writing: a null folder_id counts as absent, the unknown key x is
  // skipped, and an array may stop after the type. Object and array forms may be mixed in one
  // list.
  EXPECT_EQ(parse_rule_actions_json(R"([{"type":"archive","folder_id":null,"x":1}, ["delete"]])").value(),
            (std::vector<RuleAction>{{"archive", std::nullopt}, {"delete", std::nullopt}}));
  EXPECT_EQ(write_rule_conditions_json({{"subject", "contains", "facture"}}),
            R"([{"field":"subject","op":"contains","value":"facture"}])");
  EXPECT_EQ(parse_rule_conditions_json(R"([["from_email","ends_with","@x.ch"]])").value(),
            (std::vector<RuleCondition>{{"from_email", "ends_with", "@x.ch"}}));
}

TEST(RuleRecords, ReaderErrors) {
  struct Case {
    bool condition;  // else an action
    std::string_view stored, error;
  };
  // When several keys are missing, the first in declared order is named: {"value":"v"} lacks both
  // field and op, and the error says field. In array form the length is the index of the first
  // missing required value, so two condition values give 2, and an empty action gives 0 because
  // its type comes first.
  const Case cases[] = {
      {true, R"([{"field":"subject","op":"equals"}])", "missing field `value`"},
      {true, R"([{"value":"v"}])", "missing field `field`"},
      {true, R"([{"field":"subject","op":"equals","value":5}])",
       "invalid type: integer `5`, expected a string"},
      {true, R"([{"field":"a","field":"b","op":"equals","value":"v"}])", "duplicate field `field`"},
      {true, R"([["subject","equals"]])", "invalid length 2, expected struct RuleCondition with 3 elements"},
      {true, R"([["subject","equals","v","x"]])", "trailing characters"},
      {true, R"(["subject"])", "invalid type: string \"subject\", expected struct RuleCondition"},
      {false, R"([[]])", "invalid length 0, expected struct RuleAction with 2 elements"},
      {false, R"([{"folder_id":"f"}])", "missing field `type`"},
      {false, R"([{"type":"move_folder","folder_id":7}])", "invalid type: integer `7`, expected a string"},
      {false, R"([null])", "invalid type: null, expected struct RuleAction"},
  };
  for (const auto& c : cases) {
    const std::string error = c.condition ? parse_rule_conditions_json(c.stored).error()
                                          : parse_rule_actions_json(c.stored).error();
    EXPECT_EQ(error, c.error) << c.stored;
  }
  // The array has three values for a two-field action. As it is already parsed, the error is about
  // length, not about trailing characters.
  const auto arg = core::json::from_json_value(nlohmann::json::parse(R"([["archive",null,"x"]])"));
  EXPECT_EQ(read_rule_actions_arg(arg).error(), "invalid length 3, expected fewer elements in array");
  // The first two texts are valid empty lists and the last two fail to read; with value_or the
  // caller sees the same empty list for both.
  for (std::string_view stored : {"[]", " [ ] ", "not json", "{}"}) {
    EXPECT_TRUE(parse_rule_conditions_json(stored).value_or(std::vector<RuleCondition>{}).empty()) << stored;
  }
}

TEST(RuleRecords, RuleWithoutAccountWritesNull) {
  RuleDto r;
  r.id = "r1";
  r.name = "Factures";
  // Priority is signed, so a negative value must keep its sign.
  r.priority = -3;
  r.is_enabled = true;
  r.match_mode = "all";
  r.conditions = {{"subject", "contains", "facture"}};
  r.actions = {{"mark_read", std::nullopt}};
  r.hit_count = 2;
  // Both ways of writing "absent" meet here: account_id is null, while the nested mark_read action
  // has no folder_id key at all.
  EXPECT_EQ(
      core::json::write_compact(serialize_rule_dto(r)),
      R"({"id":"r1","account_id":null,"name":"Factures","priority":-3,"is_enabled":true,"match_mode":"all",)"
      R"("conditions":[{"field":"subject","op":"contains","value":"facture"}],)"
      R"("actions":[{"type":"mark_read"}],"stop_processing":false,"hit_count":2})");
}

}  // namespace
}  // namespace zx::mail
