/*
 * Runs the rules store against a test database: saving, listing, counting hits and deleting. Tests
 * write through the store's functions, then use plain SQL to read columns or force values such as
 * creation times. Two accounts exist from the start, since a rule may belong to one of them or to
 * none.
 */
#include "mail/store/rules_store.hpp"

#include <gtest/gtest.h>

#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

class RulesStore : public test::MailDbFixture {
 protected:
  // Rules refer to accounts by foreign key, so a1 and a2 must exist before a rule can name them.
  void SetUp() override {
    add_account("a1", "a1@example.org");
    add_account("a2", "a2@example.org");
  }

  // Conditions and actions are fixed and valid, so only the identity, name and priority vary. A
  // failed save is noted with EXPECT and yields an empty RuleDto, as ASSERT cannot be used in a
  // function that returns a value.
  RuleDto save(std::optional<std::string> id, std::optional<std::string> account, std::string name,
               std::int64_t priority = 100) {
    auto saved = upsert_rule(db_, id, account, name, priority, true, "all", {{"subject", "contains", "x"}},
                             {{"move_folder", "f1"}}, false);
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(RuleDto{});
  }

  std::vector<std::string> listed_names(std::optional<std::string> account) {
    std::vector<std::string> names;
    const auto rules = list_rules(db_, account).value();
    for (const RuleDto& r : rules) names.push_back(r.name);
    return names;
  }
};

TEST_F(RulesStore, SaveKeepsHitsAndCreationTime) {
  // A blank account is stored as none, the name is trimmed, and a missing id is replaced by a
  // generated one of 36 characters.
  const RuleDto created = save(std::nullopt, " ", "  Factures  ", 7);
  EXPECT_EQ(created.id.size(), 36u);
  EXPECT_EQ(created.name, "Factures");
  EXPECT_EQ(created.account_id, std::nullopt);
  EXPECT_EQ(created.hit_count, 0);
  EXPECT_EQ(list_rules(db_, std::nullopt).value(), std::vector<RuleDto>{created});

  ASSERT_TRUE(record_rule_hit(db_, created.id));
  ASSERT_TRUE(record_rule_hit(db_, created.id));
  // A hit on an unknown id succeeds without effect; the count below stays at 2.
  ASSERT_TRUE(record_rule_hit(db_, "no-such-rule"));
  // The value 5 cannot come from the clock, so finding it after the second save proves that saving
  // over an existing id keeps the creation time.
  exec("UPDATE rules SET created_at = 5");
  const RuleDto renamed = save(created.id, "a1", "Renommee", 3);
  EXPECT_EQ(renamed.hit_count, 2);
  EXPECT_EQ(renamed.account_id, "a1");
  EXPECT_EQ(scalar("SELECT created_at FROM rules"), 5);
  EXPECT_GT(scalar("SELECT last_hit_at FROM rules"), 0);
  EXPECT_EQ(list_rules(db_, "a1").value().front().hit_count, 2);

  // An id that is given but not stored yet creates a rule under that id.
  EXPECT_EQ(save("mon-id", std::nullopt, "Choisi").id, "mon-id");
}

TEST_F(RulesStore, FailuresWriteNothing) {
  auto blank = upsert_rule(db_, std::nullopt, std::nullopt, "  ", 1, true, "all", {}, {}, false);
  EXPECT_EQ(blank.error(), "Le nom de la regle ne peut pas etre vide.");
  // This rule passes validation and is refused only by the database, whose own message comes back
  // unchanged.
  auto unknown_account = upsert_rule(db_, std::nullopt, "nope", "R", 1, true, "all",
                                     {{"subject", "contains", "x"}}, {{"archive", std::nullopt}}, false);
  EXPECT_EQ(unknown_account.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar("SELECT count(*) FROM rules"), 0);
}

TEST_F(RulesStore, ListsAccountAndGlobalRulesByPriorityThenCreation) {
  save(std::nullopt, "a1", "a1-late", 10);
  save(std::nullopt, std::nullopt, "global", 10);
  save(std::nullopt, "a2", "a2", 1);
  save(std::nullopt, "a1", "a1-first", 5);
  // Rules saved this quickly may share a timestamp, so the two tied at priority 10 get distinct
  // creation times by hand.
  exec("UPDATE rules SET created_at = 1 WHERE name = 'a1-late'");
  exec("UPDATE rules SET created_at = 2 WHERE name = 'global'");
  EXPECT_EQ(listed_names("a1"), (std::vector<std::string>{"a1-first", "a1-late", "global"}));
  // A blank account means no restriction, so a2's rule appears as well.
  EXPECT_EQ(listed_names(" "), (std::vector<std::string>{"a2", "a1-first", "a1-late", "global"}));

  exec("DELETE FROM accounts WHERE id = 'a1'");
  EXPECT_EQ(listed_names(std::nullopt), (std::vector<std::string>{"a2", "global"}));
  // Deleting a1 took its two rules along. For a2 the list starts with its own rule, priority 1
  // against 10 for the global one, so that is the one deleted here.
  ASSERT_TRUE(delete_rule(db_, list_rules(db_, "a2").value().front().id));
  ASSERT_TRUE(delete_rule(db_, "no-such-rule"));
  EXPECT_EQ(listed_names(std::nullopt), (std::vector<std::string>{"global"}));
}

TEST_F(RulesStore, UnreadableStoredListsAreEmpty) {
  const RuleDto r = save(std::nullopt, std::nullopt, "R");
  // One column is not JSON at all, the other holds a condition without operator and value. Each
  // reads as an empty list, and the rule itself must still be listed.
  exec("UPDATE rules SET actions_json = 'not json', conditions_json = '[{\"field\":\"subject\"}]'");
  const RuleDto listed = list_rules(db_, std::nullopt).value().front();
  EXPECT_TRUE(listed.actions.empty());
  EXPECT_TRUE(listed.conditions.empty());
  EXPECT_EQ(listed.id, r.id);
}

}  // namespace
}  // namespace zx::mail
