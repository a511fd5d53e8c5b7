/*
 * Runs the mail contact commands with JSON arguments and checks both their replies and the rows
 * left in the contacts table. Starting rows come from SQL where a test needs send counts or a
 * source that a save would not produce. The save tests pin one rule of precedence: a known id
 * edits that contact, otherwise a known address merges into its contact, otherwise a new contact
 * is made. Errors take two shapes: a plain string for an argument that cannot be read, and an
 * object with a code, a message and a retryable flag when the command itself refuses.
 */
#include <gtest/gtest.h>

#include "unit/mail/commands/settings_command_harness.hpp"

namespace zx::mail {
namespace {

using Json = nlohmann::json;

class ContactCommands : public SettingsCommandTest {
 protected:
  // 60 contacts "cNN@list.ch" whose send count is NN, so the search order is c60, c59, ...
  void add_ranked_contacts() {
    // Sixty rows exceed the search maximum of 50, so a capped search can be told from the full
    // list. The timestamps are all equal and cannot influence the order.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
        " INSERT INTO contacts (id, email, display_name, send_count, created_at, updated_at)"
        " SELECT printf('c%02d', i), printf('c%02d@list.ch', i), printf('Liste %02d', i), i, 1, 1 FROM n");
  }

  // The existing contact "old@x.ch", counted from sent mail.
  void add_sent_contact() {
    // Written by SQL because a saved new contact starts as "manual" with a count of 0; "auto_sent"
    // and 4 therefore reveal whether a later save preserved them.
    exec(
        "INSERT INTO contacts (id, email, display_name, company, source, send_count, created_at, updated_at)"
        " VALUES ('old', 'old@x.ch', 'Old Name', 'Firm', 'auto_sent', 4, 1, 1)");
  }

  Json save(std::string args) { return ok("mail_save_contact", std::move(args)); }

  static std::vector<std::string> ids(const Json& contacts) {
    std::vector<std::string> out;
    for (const Json& contact : contacts) out.push_back(contact["id"]);
    return out;
  }
};

TEST_F(ContactCommands, SearchLimitsDefaultToTenAndStayWithinOneToFifty) {
  add_ranked_contacts();
  struct Case {
    std::string args;
    std::size_t count;
  };
  // A null limit counts as missing, 0 is raised to 1 and 500 is lowered to 50. "LISTE 0" matches
  // "Liste 01" to "Liste 09", nine rows, so the default of ten does not cut it.
  const Case cases[] = {
      {R"({"query":"list.ch"})", 10},          {R"({"query":"list.ch","limit":null})", 10},
      {R"({"query":"list.ch","limit":0})", 1}, {R"({"query":"list.ch","limit":500})", 50},
      {R"({"query":"LISTE 0"})", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(ok("mail_search_contacts", c.args).size(), c.count);
  }
  // A blank query matches everyone instead of nothing, which leaves the ranking by send count
  // visible.
  EXPECT_EQ(ids(ok("mail_search_contacts", R"({"query":"  ","limit":3})")),
            (std::vector<std::string>{"c60", "c59", "c58"}));
  // A negative limit is not clamped like 0: it is refused while the arguments are read, hence the
  // plain string.
  EXPECT_TRUE(failure("mail_search_contacts", R"({"query":"x","limit":-1})").is_string());
}

TEST_F(ContactCommands, SearchTrimsAndIgnoresCaseInAddressNameAndCompany) {
  save(R"({"email":"anna@zeta.ch","display_name":"Anna Keller","company":"Helvetia SA"})");
  // This second contact matches none of the queries, so a result of one proves that the search
  // filters.
  save(R"({"email":"bob@other.ch"})");
  // One query each for the address, the name and the company, in a different case and with blanks
  // or a tab around it.
  for (const char* query : {"  ZETA  ", "\tKELLER", "HELVETIA sa "}) {
    SCOPED_TRACE(query);
    // Building the arguments with dump() escapes the tab, which JSON does not allow raw inside a
    // string.
    const Json found = ok("mail_search_contacts", Json{{"query", query}}.dump());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["email"], "anna@zeta.ch");
  }
}

TEST_F(ContactCommands, ListIsTheWholeBookUnlessAFilterMakesItASearch) {
  add_ranked_contacts();
  for (const char* args : {"{}", R"({"filter":null})", R"({"filter":"   "})"}) {
    SCOPED_TRACE(args);
    const Json all = ok("mail_list_contacts", args);
    ASSERT_EQ(all.size(), 60u);
    EXPECT_EQ(all.front()["id"], "c60");
    EXPECT_EQ(all.back()["id"], "c01");
  }
  // The trimmed filter matches all 60 contacts, but as a search it stops at 50, the search maximum
  // and not its default of ten.
  const Json filtered = ok("mail_list_contacts", R"({"filter":" list "})");
  EXPECT_EQ(filtered.size(), 50u);
  EXPECT_EQ(filtered.front()["id"], "c60");
}

TEST_F(ContactCommands, ANewContactIsStoredInNormalFormAsManual) {
  const Json saved = save(R"({"email":"  Anna.Keller@Zeta.CH ","display_name":" Anna ","is_vip":true})");
  // The generated id is copied from the reply, as it cannot be predicted. Comparing the whole
  // object also catches a member that is added or lost.
  EXPECT_EQ(saved, (Json{{"id", saved["id"]},
                         {"account_id", nullptr},
                         {"email", "anna.keller@zeta.ch"},
                         {"display_name", "Anna"},
                         {"company", ""},
                         {"phone", ""},
                         {"notes", ""},
                         {"source", "manual"},
                         {"send_count", 0},
                         {"is_vip", true},
                         {"allow_remote_images", false}}));
  EXPECT_EQ(saved["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(ok("mail_list_contacts", "{}"), Json::array({saved}));
}

TEST_F(ContactCommands, AnAddressWithoutAtIsRefusedAndNothingStored) {
  EXPECT_EQ(failure("mail_save_contact", R"({"email":"anna.zeta.ch","display_name":"Anna"})"),
            command_error("VALIDATION", "Adresse e-mail du contact invalide.", false));
  // The reply alone would not show a row written before the refusal.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts"), 0);
}

TEST_F(ContactCommands, SavingAKnownAddressMergesIntoThatContact) {
  add_sent_contact();
  // An id that names no contact does not win over the address either.
  for (const char* id_member : {"", R"("id":"unknown-id",)"}) {
    // The second pass saves over the result of the first. Both expect the same values, because
    // repeating a merge changes nothing more.
    SCOPED_TRACE(id_member);
    const Json merged = save(std::string("{") + id_member +
                             R"("email":" OLD@x.ch","display_name":"New Name","company":"","is_vip":true})");
    EXPECT_EQ(merged["id"], "old");
    EXPECT_EQ(merged["source"], "auto_sent");
    EXPECT_EQ(merged["send_count"], 4);
    EXPECT_EQ(merged["display_name"], "New Name");
    EXPECT_EQ(merged["company"], "Firm");
    EXPECT_EQ(merged["is_vip"], true);
  }
  // The flags always take the new values; an empty name keeps the old one.
  const Json again = save(R"({"email":"old@x.ch","allow_remote_images":true})");
  EXPECT_EQ(again["display_name"], "New Name");
  // A flag left out of the arguments counts as false, so this save clears the VIP mark set in the
  // loop.
  EXPECT_EQ(again["is_vip"], false);
  EXPECT_EQ(again["allow_remote_images"], true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts"), 1);
}

TEST_F(ContactCommands, SavingByIdReplacesEveryTextAndKeepsTheCounts) {
  add_sent_contact();
  // Unlike a merge by address, an edit by id treats missing texts as empty: "Old Name" and "Firm"
  // are both erased.
  const Json edited = save(R"({"id":"old","email":"renamed@x.ch","phone":" 044 123 "})");
  EXPECT_EQ(edited["email"], "renamed@x.ch");
  EXPECT_EQ(edited["display_name"], "");
  EXPECT_EQ(edited["company"], "");
  EXPECT_EQ(edited["phone"], "044 123");
  EXPECT_EQ(edited["source"], "auto_sent");
  EXPECT_EQ(edited["send_count"], 4);

  // An unknown id together with an unknown address creates the contact under the given id.
  EXPECT_EQ(save(R"({"id":"mine","email":"new@x.ch"})")["id"], "mine");
}

TEST_F(ContactCommands, TakingAnotherContactsAddressIsRefusedAndChangesNothing) {
  add_sent_contact();
  save(R"({"id":"second","email":"second@x.ch","display_name":"Second"})");
  // The id selects "second", so there is no merge into "old", and the unique address in the
  // database stops the write. Its error text reaches the message, so the test looks only for the
  // constraint's name.
  const Json refusal = failure("mail_save_contact", R"({"id":"second","email":"old@x.ch"})");
  EXPECT_EQ(refusal["code"], "VALIDATION");
  EXPECT_EQ(refusal["retryable"], false);
  EXPECT_NE(refusal["message_fr"].get<std::string>().find("UNIQUE"), std::string::npos) << refusal;
  // The refused save gave no display name, which an edit by id would have emptied. "Second" still
  // being there shows that no part of it was applied.
  EXPECT_EQ(scalar_text("SELECT email || '/' || display_name FROM contacts WHERE id = 'second'"),
            "second@x.ch/Second");
  EXPECT_EQ(scalar_text("SELECT email || '/' || display_name FROM contacts WHERE id = 'old'"),
            "old@x.ch/Old Name");
}

TEST_F(ContactCommands, TheAccountIsKeptWhenItExistsAndABlankOneMeansNone) {
  add_account("acc-1", "me@x.ch");
  EXPECT_EQ(save(R"({"email":"a@x.ch","account_id":"acc-1"})")["account_id"], "acc-1");
  // A blank account is stored as null, which a foreign key accepts; the unknown account below is
  // refused by that same key.
  EXPECT_EQ(save(R"({"email":"b@x.ch","account_id":"  "})")["account_id"], nullptr);
  const Json refusal = failure("mail_save_contact", R"({"email":"c@x.ch","account_id":"no-such"})");
  EXPECT_EQ(refusal["code"], "VALIDATION");
  EXPECT_NE(refusal["message_fr"].get<std::string>().find("FOREIGN KEY"), std::string::npos) << refusal;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts WHERE email = 'c@x.ch'"), 0);
}

TEST_F(ContactCommands, DeleteAcknowledgesWhetherOrNotTheContactExisted) {
  add_sent_contact();
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(ok("mail_delete_contact", R"({"contact_id":"old"})"), (Json{{"ok", true}}));
  EXPECT_EQ(ok("mail_delete_contact", R"({"contact_id":"old"})"), (Json{{"ok", true}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts"), 0);
}

TEST_F(ContactCommands, DemoModeKeepsItsOwnAddressBook) {
  add_sent_contact();
  enter_demo();
  save(R"({"email":"demo@x.ch"})");
  // A single entry means that "old" is not visible in demo mode; the count below shows that the
  // demo contact did not reach the normal table either.
  EXPECT_EQ(ids(ok("mail_list_contacts", "{}")).size(), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts WHERE email = 'demo@x.ch'"), 0);
}

TEST_F(ContactCommands, StoreFailuresAreInternalExceptForTheSave) {
  poison(db_);
  const std::string text(kPoisonedMailDbText);
  EXPECT_EQ(failure("mail_search_contacts", R"({"query":"a"})"), command_error("INTERNAL", text, true));
  EXPECT_EQ(failure("mail_list_contacts", "{}"), command_error("INTERNAL", text, true));
  EXPECT_EQ(failure("mail_delete_contact", R"({"contact_id":"a"})"), command_error("INTERNAL", text, true));
  // The address is valid, so the save gets past its own check and reaches the failing store. It
  // answers VALIDATION here too, as it does for broken constraints.
  EXPECT_EQ(failure("mail_save_contact", R"({"email":"a@x.ch"})"), command_error("VALIDATION", text, false));
}

}  // namespace
}  // namespace zx::mail
