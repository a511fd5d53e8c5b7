/*
 * Sends the settings, contact, rule and signature commands by name with JSON argument text, then
 * checks the JSON answer and the rows left in SQL. Tests arrange data either through the save
 * commands or by direct SQL, which reaches the main database even while a demo database is in use.
 * Refusals come in two shapes: a JSON string when the arguments cannot be read, and an object with
 * code, message and retryable flag when the command itself or its store refuses. Poisoning the
 * database makes later store calls fail, so tests that also need a working store do that part
 * first.
 */
#include "mail/commands/settings_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mail/content/remote_images.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/rule_moves_waiting.hpp"
#include "unit/mail/commands/settings_command_harness.hpp"

namespace zx::mail {
namespace {

using Json = nlohmann::json;

// Serves both as exact text and, once parsed, as the base that later steps modify. The two
// literals join without a separator, so the comma closing the first one is part of the JSON.
constexpr std::string_view kDefaults =
    R"({"density":"comfortable","undo_send_secs":5,"sync_window_days":90,"kelvo_mode":"auto",)"
    R"("remote_images_policy":"block_all","kelvo_local_dir":null,"close_to_tray":true})";

using SettingsCommands = SettingsCommandTest;

TEST_F(SettingsCommands, WithoutStoredSettingsAnswersTheDefaultsInRecordOrder) {
  const CommandAnswer answer = call("mail_get_settings", "{}");
  ASSERT_TRUE(answer) << answer.error();
  // Compared as text on purpose: nlohmann::json sorts object members by key, so comparing parsed
  // values would not notice a changed member order.
  EXPECT_EQ(*answer, kDefaults);
}

// Each patch is merged into what the previous steps left; the answer and a later read agree.
TEST_F(SettingsCommands, PatchesAreMergedWithTheirCorrections) {
  // Each step lists the full difference from the defaults, not from the step before it, which is
  // why later entries repeat earlier values.
  struct Step {
    std::string patch;
    Json expected_changes;  // members that differ from the defaults after this step
  };
  // All steps run on one database, so their order matters. Out-of-range numbers are pulled to the
  // nearest bound: 120 becomes 30 and 1 becomes 7 in the second step, then 10000 becomes 3650
  // while 0 is kept as a valid undo delay.
  const Step steps[] = {
      {"{}", Json::object()},
      {R"({"undo_send_secs":120,"sync_window_days":1})", {{"undo_send_secs", 30}, {"sync_window_days", 7}}},
      {R"({"sync_window_days":10000,"undo_send_secs":0})",
       {{"undo_send_secs", 0}, {"sync_window_days", 3650}}},
      // Unknown words are dropped quietly; the rest of the same patch still applies.
      {R"({"density":"tiny","remote_images_policy":"all","kelvo_mode":"cloud","close_to_tray":false})",
       {{"undo_send_secs", 0},
        {"sync_window_days", 3650},
        {"kelvo_mode", "cloud"},
        {"close_to_tray", false}}},
      {R"({"density":"compact","remote_images_policy":"trusted_contacts","kelvo_local_dir":"  /srv/intake "})",
       {{"undo_send_secs", 0},
        {"sync_window_days", 3650},
        {"kelvo_mode", "cloud"},
        {"close_to_tray", false},
        {"density", "compact"},
        {"remote_images_policy", "trusted_contacts"},
        {"kelvo_local_dir", "/srv/intake"}}},
      // Null and absent keys change nothing; an unknown key is ignored.
      {R"({"kelvo_local_dir":null,"density":null,"theme":"dark"})",
       {{"undo_send_secs", 0},
        {"sync_window_days", 3650},
        {"kelvo_mode", "cloud"},
        {"close_to_tray", false},
        {"density", "compact"},
        {"remote_images_policy", "trusted_contacts"},
        {"kelvo_local_dir", "/srv/intake"}}},
      // Blanks clear the intake folder.
      {R"({"kelvo_local_dir":" \t "})",
       {{"undo_send_secs", 0},
        {"sync_window_days", 3650},
        {"kelvo_mode", "cloud"},
        {"close_to_tray", false},
        {"density", "compact"},
        {"remote_images_policy", "trusted_contacts"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.patch);
    Json expected = Json::parse(kDefaults);
    // Members a step does not list fall back to the default. That is how the last step expects a
    // null kelvo_local_dir: it simply leaves the member out.
    expected.update(step.expected_changes);
    // The patch is spliced in as raw JSON text, so a step can hold nulls and unknown keys exactly
    // as a caller would send them.
    EXPECT_EQ(ok("mail_update_settings", R"({"patch":)" + step.patch + "}"), expected);
    EXPECT_EQ(ok("mail_get_settings", "{}"), expected);
  }
  // Repeated updates must rewrite the one row under this key; an insert per update would leave
  // several.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE key = 'mail_settings'"), 1);
  EXPECT_TRUE(app_->lines().empty()) << "settings commands emit nothing";
}

// Bad values are treated differently from merely excessive ones: 120 seconds is corrected to 30,
// but -1, a fraction, a number in place of a word, or a missing patch refuses the whole call.
TEST_F(SettingsCommands, ThePatchReaderRefusesBadValuesBeforeAnythingIsStored) {
  for (const char* args : {R"({"patch":{"undo_send_secs":-1}})", R"({"patch":{"sync_window_days":2.5}})",
                           R"({"patch":{"density":1}})", R"({})"}) {
    SCOPED_TRACE(args);
    const Json refusal = failure("mail_update_settings", args);
    // Has to be an ASSERT: get<std::string>() on the next line throws if the refusal is an object
    // instead of a string.
    ASSERT_TRUE(refusal.is_string());
    EXPECT_NE(refusal.get<std::string>().find("`patch`"), std::string::npos) << refusal;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings"), 0);
}

// The main database gets a non-default density first. Reading "comfortable" after the switch
// therefore shows that the demo database is asked, and that main values are not used as a
// fallback.
TEST_F(SettingsCommands, DemoModeHasItsOwnSettings) {
  ok("mail_update_settings", R"({"patch":{"density":"compact"}})");
  // The returned handle is dropped here; the state was given the demo database and the calls below
  // still reach it.
  enter_demo();
  EXPECT_EQ(ok("mail_get_settings", "{}")["density"], "comfortable");
  EXPECT_EQ(ok("mail_update_settings", R"({"patch":{"undo_send_secs":12}})")["undo_send_secs"], 12);
  EXPECT_EQ(ok("mail_get_settings", "{}")["undo_send_secs"], 12);

  // Emptying the demo slot sends the commands back to the main database. Its compact density is
  // still there, and undo_send_secs is the default 5, not the 12 saved in demo mode.
  state_->replace_demo_db(std::nullopt);
  const Json main = ok("mail_get_settings", "{}");
  EXPECT_EQ(main["density"], "compact");
  EXPECT_EQ(main["undo_send_secs"], 5);
}

TEST_F(SettingsCommands, StoreFailuresAreInternalWithTheStoreText) {
  poison(db_);
  const std::string text(kPoisonedMailDbText);
  EXPECT_EQ(failure("mail_get_settings", "{}"), command_error("INTERNAL", text, true));
  // Even an empty patch goes through the store, so it fails in the same way as a read.
  EXPECT_EQ(failure("mail_update_settings", R"({"patch":{}})"), command_error("INTERNAL", text, true));
}

using Json = nlohmann::json;

// Contacts are seeded by SQL where a test needs a given send count or source; the rest go through
// the save command.
class ContactCommands : public SettingsCommandTest {
 protected:
  // 60 contacts "cNN@list.ch" whose send count is NN, so the search order is c60, c59, ...
  void add_ranked_contacts() {
    // The recursion starts at 1 and adds one while i is below 60, giving rows 1 to 60. The
    // two-digit padding matters to the search test: only "Liste 01" to "Liste 09" contain "Liste
    // 0".
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
        " INSERT INTO contacts (id, email, display_name, send_count, created_at, updated_at)"
        " SELECT printf('c%02d', i), printf('c%02d@list.ch', i), printf('Liste %02d', i), i, 1, 1 FROM n");
  }

  // The existing contact "old@x.ch", counted from sent mail.
  void add_sent_contact() {
    exec(
        "INSERT INTO contacts (id, email, display_name, company, source, send_count, created_at, updated_at)"
        " VALUES ('old', 'old@x.ch', 'Old Name', 'Firm', 'auto_sent', 4, 1, 1)");
  }

  // Goes through ok(), so a refused save is reported as a test failure and yields null. Use
  // failure() where a refusal is expected.
  Json save(std::string args) { return ok("mail_save_contact", std::move(args)); }

  // Keeps the order of the answer, so comparing the result also checks the sorting.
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
  // Absent and null limits both mean ten; 0 is raised to 1 and 500 lowered to 50. The last query
  // matches nine names in another case, fewer than the default limit, so its count comes from the
  // matching alone.
  const Case cases[] = {
      {R"({"query":"list.ch"})", 10},          {R"({"query":"list.ch","limit":null})", 10},
      {R"({"query":"list.ch","limit":0})", 1}, {R"({"query":"list.ch","limit":500})", 50},
      {R"({"query":"LISTE 0"})", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(ok("mail_search_contacts", c.args).size(), c.count);
  }
  // A blank query matches every contact instead of none, so the limit alone cuts the list to the
  // three with the highest send counts.
  EXPECT_EQ(ids(ok("mail_search_contacts", R"({"query":"  ","limit":3})")),
            (std::vector<std::string>{"c60", "c59", "c58"}));
  // A negative limit is not raised to 1 as 0 is: the argument reader refuses it, hence the plain
  // string.
  EXPECT_TRUE(failure("mail_search_contacts", R"({"query":"x","limit":-1})").is_string());
}

TEST_F(ContactCommands, SearchTrimsAndIgnoresCaseInAddressNameAndCompany) {
  save(R"({"email":"anna@zeta.ch","display_name":"Anna Keller","company":"Helvetia SA"})");
  // This second contact matches none of the queries; without it, a search that ignored its query
  // would also return one row.
  save(R"({"email":"bob@other.ch"})");
  // Each query hits a different column (address, name, company) and carries its blanks on a
  // different side.
  for (const char* query : {"  ZETA  ", "\tKELLER", "HELVETIA sa "}) {
    SCOPED_TRACE(query);
    // Building the arguments with dump() escapes the tab in the second query; a raw tab inside a
    // JSON string would not parse.
    const Json found = ok("mail_search_contacts", Json{{"query", query}}.dump());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["email"], "anna@zeta.ch");
  }
}

// SQLite refuses LIKE patterns above 50,000 bytes; a query that long is matched by its start.
TEST_F(ContactCommands, AVeryLongQueryOrFilterIsAnsweredNormally) {
  // The name has 1,200 letters and the query 60,000, so the name can match only if the query is
  // cut to 1,200 bytes or fewer before matching.
  save(Json{{"email", "anna@zeta.ch"}, {"display_name", std::string(1200, 'y')}}.dump());
  save(R"({"email":"bob@other.ch"})");
  const std::string matching(60'000, 'y');
  struct Case {
    std::string command;
    Json args;
    std::size_t count;
  };
  std::string wide;
  // Makes 60,000 bytes of two-byte characters, so a cut made by bytes alone may fall inside a
  // character. The four letters of "anna" put in front bring that query to 60,004 bytes.
  for (int i = 0; i < 30'000; ++i) wide += "\xc3\xa9";  // two bytes each
  // The percent signs must count as plain text: as wildcards they would match both contacts. The
  // "anna" query must also find nobody, which shows that the part kept for matching reaches beyond
  // the first word.
  const std::vector<Case> cases = {
      {"mail_search_contacts", Json{{"query", matching}}, 1},
      {"mail_list_contacts", Json{{"filter", matching}}, 1},
      {"mail_search_contacts", Json{{"query", std::string(60'000, '%')}}, 0},
      {"mail_search_contacts", Json{{"query", "anna" + wide}}, 0},
  };
  for (const Case& c : cases) {
    // Only the start of the arguments goes into the trace, as the full text would bury the message
    // under 60,000 characters.
    SCOPED_TRACE(c.command + " " + c.args.dump().substr(0, 20));
    EXPECT_EQ(ok(c.command, c.args.dump()).size(), c.count);
  }
}

TEST_F(ContactCommands, ListIsTheWholeBookUnlessAFilterMakesItASearch) {
  add_ranked_contacts();
  for (const char* args : {"{}", R"({"filter":null})", R"({"filter":"   "})"}) {
    SCOPED_TRACE(args);
    const Json all = ok("mail_list_contacts", args);
    // ASSERT protects front() and back() below, which must not be called on an empty array.
    ASSERT_EQ(all.size(), 60u);
    EXPECT_EQ(all.front()["id"], "c60");
    EXPECT_EQ(all.back()["id"], "c01");
  }
  const Json filtered = ok("mail_list_contacts", R"({"filter":" list "})");
  // A real filter takes the search path with its ceiling of 50, so ten of the 60 matching contacts
  // are left out. A blank filter counts as none and has no such ceiling.
  EXPECT_EQ(filtered.size(), 50u);
  EXPECT_EQ(filtered.front()["id"], "c60");
}

TEST_F(ContactCommands, ANewContactIsStoredInNormalFormAsManual) {
  const Json saved = save(R"({"email":"  Anna.Keller@Zeta.CH ","display_name":" Anna ","is_vip":true})");
  // The generated id cannot be known in advance, so it is copied from the answer; every other
  // member is pinned. Comparing the whole object also catches a member added or dropped.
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
  // The comparison above sets the id against itself, so this length is the only check made on it.
  EXPECT_EQ(saved["id"].get<std::string>().size(), 36u);
  // Reading the book back must give the same object, so the answer to a save reflects what was
  // stored and not just what was sent.
  EXPECT_EQ(ok("mail_list_contacts", "{}"), Json::array({saved}));
}

TEST_F(ContactCommands, AnAddressWithoutAtIsRefusedAndNothingStored) {
  EXPECT_EQ(failure("mail_save_contact", R"({"email":"anna.zeta.ch","display_name":"Anna"})"),
            command_error("VALIDATION", "Adresse e-mail du contact invalide.", false));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts"), 0);
}

TEST_F(ContactCommands, SavingAKnownAddressMergesIntoThatContact) {
  add_sent_contact();
  // An id that names no contact does not win over the address either.
  for (const char* id_member : {"", R"("id":"unknown-id",)"}) {
    SCOPED_TRACE(id_member);
    // The address differs from the stored one in case and blanks, so it must be normalised before
    // the lookup. The second pass runs on the row the first one changed and must give the same
    // result.
    const Json merged = save(std::string("{") + id_member +
                             R"("email":" OLD@x.ch","display_name":"New Name","company":"","is_vip":true})");
    EXPECT_EQ(merged["id"], "old");
    EXPECT_EQ(merged["source"], "auto_sent");
    EXPECT_EQ(merged["send_count"], 4);
    EXPECT_EQ(merged["display_name"], "New Name");
    // When a contact is found by address, an empty text means "not given" and the stored one
    // stays. Saving by id treats the same empty text as an erasure.
    EXPECT_EQ(merged["company"], "Firm");
    EXPECT_EQ(merged["is_vip"], true);
  }
  // The flags always take the new values; an empty name keeps the old one.
  const Json again = save(R"({"email":"old@x.ch","allow_remote_images":true})");
  EXPECT_EQ(again["display_name"], "New Name");
  // A flag missing from the arguments reads as false, so this save clears the VIP mark set in the
  // loop although it never mentions it.
  EXPECT_EQ(again["is_vip"], false);
  EXPECT_EQ(again["allow_remote_images"], true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts"), 1);
}

TEST_F(ContactCommands, SavingByIdReplacesEveryTextAndKeepsTheCounts) {
  add_sent_contact();
  // The id names a stored contact, so this is an edit of the whole record: the name and company
  // left out here are blanked, where a merge by address would have kept them.
  const Json edited = save(R"({"id":"old","email":"renamed@x.ch","phone":" 044 123 "})");
  EXPECT_EQ(edited["email"], "renamed@x.ch");
  EXPECT_EQ(edited["display_name"], "");
  EXPECT_EQ(edited["company"], "");
  EXPECT_EQ(edited["phone"], "044 123");
  EXPECT_EQ(edited["source"], "auto_sent");
  EXPECT_EQ(edited["send_count"], 4);

  // An id that matches no contact is adopted for the new one when the address is new too. With a
  // known address it is ignored, as the merge test shows.
  EXPECT_EQ(save(R"({"id":"mine","email":"new@x.ch"})")["id"], "mine");
}

TEST_F(ContactCommands, TakingAnotherContactsAddressIsRefusedAndChangesNothing) {
  add_sent_contact();
  save(R"({"id":"second","email":"second@x.ch","display_name":"Second"})");
  // The id selects "second", so no merge by address takes place and the new address collides with
  // the one "old" holds.
  const Json refusal = failure("mail_save_contact", R"({"id":"second","email":"old@x.ch"})");
  EXPECT_EQ(refusal["code"], "VALIDATION");
  EXPECT_EQ(refusal["retryable"], false);
  // The message carries the store's own error text, so only the word UNIQUE is looked for, not a
  // full sentence.
  EXPECT_NE(refusal["message_fr"].get<std::string>().find("UNIQUE"), std::string::npos) << refusal;
  // The refused request had no display name, which an edit by id would have blanked. "Second"
  // still being there shows that no part of the edit was kept.
  EXPECT_EQ(scalar_text("SELECT email || '/' || display_name FROM contacts WHERE id = 'second'"),
            "second@x.ch/Second");
  EXPECT_EQ(scalar_text("SELECT email || '/' || display_name FROM contacts WHERE id = 'old'"),
            "old@x.ch/Old Name");
}

TEST_F(ContactCommands, TheAccountIsKeptWhenItExistsAndABlankOneMeansNone) {
  add_account("acc-1", "me@x.ch");
  EXPECT_EQ(save(R"({"email":"a@x.ch","account_id":"acc-1"})")["account_id"], "acc-1");
  EXPECT_EQ(save(R"({"email":"b@x.ch","account_id":"  "})")["account_id"], nullptr);
  // Here the refusal is the database's foreign key error passed on as the message, so this case
  // depends on the connection enforcing foreign keys.
  const Json refusal = failure("mail_save_contact", R"({"email":"c@x.ch","account_id":"no-such"})");
  EXPECT_EQ(refusal["code"], "VALIDATION");
  EXPECT_NE(refusal["message_fr"].get<std::string>().find("FOREIGN KEY"), std::string::npos) << refusal;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts WHERE email = 'c@x.ch'"), 0);
}

TEST_F(ContactCommands, DeleteAcknowledgesWhetherOrNotTheContactExisted) {
  add_sent_contact();
  EXPECT_EQ(ok("mail_delete_contact", R"({"contact_id":"old"})"), (Json{{"ok", true}}));
  // The second call finds no row and still answers ok, so a caller can repeat a delete but cannot
  // learn from the answer whether anything was removed.
  EXPECT_EQ(ok("mail_delete_contact", R"({"contact_id":"old"})"), (Json{{"ok", true}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts"), 0);
}

TEST_F(ContactCommands, DemoModeKeepsItsOwnAddressBook) {
  add_sent_contact();
  enter_demo();
  save(R"({"email":"demo@x.ch"})");
  EXPECT_EQ(ids(ok("mail_list_contacts", "{}")).size(), 1u);
  // The SQL helper reads the main database, not the demo one, so this shows that the demo contact
  // did not leak into the real address book.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts WHERE email = 'demo@x.ch'"), 0);
}

TEST_F(ContactCommands, StoreFailuresAreInternalExceptForTheSave) {
  poison(db_);
  const std::string text(kPoisonedMailDbText);
  EXPECT_EQ(failure("mail_search_contacts", R"({"query":"a"})"), command_error("INTERNAL", text, true));
  EXPECT_EQ(failure("mail_list_contacts", "{}"), command_error("INTERNAL", text, true));
  EXPECT_EQ(failure("mail_delete_contact", R"({"contact_id":"a"})"), command_error("INTERNAL", text, true));
  // The save wraps any of the store failures tested here as VALIDATION and not retryable, the same
  // path that carries the UNIQUE and FOREIGN KEY texts. The other three commands answer INTERNAL
  // and retryable for the same fault.
  EXPECT_EQ(failure("mail_save_contact", R"({"email":"a@x.ch"})"), command_error("VALIDATION", text, false));
}

using Json = nlohmann::json;

// A bare object without brackets, so that rule_args can place it in an array and callers can join
// several with commas. It has no single quote either, which lets a later test put it inside an SQL
// literal.
constexpr std::string_view kCondition = R"({"field":"subject","op":"contains","value":"facture"})";
constexpr std::string_view kAction = R"({"type":"mark_read"})";

// A rule's arguments: `members` (possibly empty) then the given conditions and actions.
std::string rule_args(std::string_view members, std::string_view conditions = kCondition,
                      std::string_view actions = kAction) {
  // Adds the comma after the members itself, so they must not end with one. With the members
  // "name":"R" and empty conditions the result is
  // {"name":"R","conditions":[],"actions":[{"type":"mark_read"}]}.
  std::string args = "{";
  if (!members.empty()) args += std::string(members) + ",";
  return args + R"("conditions":[)" + std::string(conditions) + R"(],"actions":[)" + std::string(actions) +
         "]}";
}

class RuleCommands : public SettingsCommandTest {
 protected:
  Json save(std::string args) { return ok("mail_save_rule", std::move(args)); }

  // Keeps the answer's order, as the listing tests are about priority as much as about which rules
  // appear.
  std::vector<std::string> listed_ids(std::string args) {
    std::vector<std::string> ids;
    for (const Json& rule : ok("mail_list_rules", std::move(args))) ids.push_back(rule["id"]);
    return ids;
  }
};

TEST_F(RuleCommands, ARuleWithOnlyTheRequiredPartsGetsTheDefaults) {
  const Json saved = save(rule_args(R"("name":"  Factures ")"));
  // Only name, conditions and actions were sent; the other values are the defaults a caller gets
  // by leaving them out. The name comes back without its blanks.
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
  // Two cases hold two faults to fix the order of the checks: a blank name is told before missing
  // conditions, and a bad field in the first condition before a bad operator in the second. Words
  // are compared with their case, so "ANY" and "Subject" are refused although "any" and "subject"
  // are accepted.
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
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rules"), 0);
}

TEST_F(RuleCommands, ValuesAreStoredAsGivenWhereTheChecksAllowIt) {
  // An empty value is accepted for has_attachments but refused for a text field such as body_text.
  // Condition values keep their blanks, unlike the rule's name, and a target folder only has to be
  // non-blank: "nowhere" is saved without matching a folder.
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
  EXPECT_EQ(ok("mail_list_rules", "{}")[0], saved);
}

TEST_F(RuleCommands, SavingAgainKeepsTheHitCount) {
  save(rule_args(R"("id":"r1","name":"First")"));
  // Sets recognisable values directly in the row, so the second save would be caught overwriting
  // either of them.
  exec("UPDATE rules SET hit_count = 5, created_at = 7 WHERE id = 'r1'");
  const Json again = save(rule_args(R"("id":"r1","name":"Second","priority":3)"));
  EXPECT_EQ(again["hit_count"], 5);
  EXPECT_EQ(again["name"], "Second");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rules"), 1);
  // Checks two columns in one number: the kept creation time 7 plus the new priority 3. A renewed
  // creation time or the old priority would give another sum.
  EXPECT_EQ(scalar("SELECT created_at + priority FROM rules"), 10);
}

TEST_F(RuleCommands, ListsByPriorityWithTheGlobalRulesOfAnAccount) {
  add_account("acc-1", "one@x.ch");
  add_account("acc-2", "two@x.ch");
  save(rule_args(R"("id":"zero","name":"Z","priority":0,"account_id":"acc-1")"));
  save(rule_args(R"("id":"other","name":"O","priority":-10,"account_id":"acc-2")"));
  // A blank account is stored as none, which makes the rule global. It is also saved without a
  // priority, so the default of 100 puts it last.
  save(rule_args(R"("id":"global","name":"G","account_id":" ")"));
  save(rule_args(R"("id":"negative","name":"N","priority":-1)"));
  // The account's own rule (0) is mixed with the global ones (-1 and 100) by priority alone; the
  // rule of acc-2 is left out although its -10 would come first.
  EXPECT_EQ(listed_ids(R"({"account_id":"acc-1"})"),
            (std::vector<std::string>{"negative", "zero", "global"}));
  // A blank account here means no filter, not "global rules only", so rules of both accounts
  // appear.
  EXPECT_EQ(listed_ids(R"({"account_id":""})"),
            (std::vector<std::string>{"other", "negative", "zero", "global"}));
  EXPECT_EQ(ok("mail_list_rules", R"({"account_id":"acc-1"})")[2]["account_id"], nullptr);
}

TEST_F(RuleCommands, DeleteAcknowledgesWhetherOrNotTheRuleExisted) {
  save(rule_args(R"("id":"r1","name":"R")"));
  EXPECT_EQ(ok("mail_delete_rule", R"({"rule_id":"r1"})"), (Json{{"ok", true}}));
  EXPECT_EQ(ok("mail_delete_rule", R"({"rule_id":"r1"})"), (Json{{"ok", true}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rules"), 0);
}

TEST_F(RuleCommands, MalformedPartsAreRefusedByTheArgumentReader) {
  // These are faults of shape: an object in place of an array, a condition without op, an action
  // without type, a fractional priority. They are refused as plain text before the rule's own
  // checks, so no French message is expected.
  for (const std::string& args : {std::string(R"({"name":"R","conditions":{},"actions":[]})"),
                                  rule_args(R"("name":"R")", R"({"field":"subject","value":"x"})"),
                                  rule_args(R"("name":"R")", kCondition, R"({"folder_id":"f"})"),
                                  rule_args(R"("name":"R","priority":1.5)")}) {
    SCOPED_TRACE(args);
    EXPECT_TRUE(failure("mail_save_rule", args).is_string());
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rules"), 0);
}

TEST_F(RuleCommands, StoreFailuresOfTheSaveAreValidationOthersInternal) {
  // Must run before the poisoning, which would replace the foreign key error with the
  // poisoned-lock text.
  const Json unknown_account = failure("mail_save_rule", rule_args(R"("name":"R","account_id":"no-such")"));
  EXPECT_EQ(unknown_account["code"], "VALIDATION");
  EXPECT_EQ(unknown_account["retryable"], false);
  EXPECT_NE(unknown_account["message_fr"].get<std::string>().find("FOREIGN KEY"), std::string::npos);

  poison(db_);
  const std::string text(kPoisonedMailDbText);
  EXPECT_EQ(failure("mail_save_rule", rule_args(R"("name":"R")")), command_error("VALIDATION", text, false));
  EXPECT_EQ(failure("mail_list_rules", "{}"), command_error("INTERNAL", text, true));
  EXPECT_EQ(failure("mail_delete_rule", R"({"rule_id":"r"})"), command_error("INTERNAL", text, true));
}

// A rule runs over the mail arriving in the inbox: a move into an inbox, named by its role or by its name
// in any case (whichever account's), is refused in clear words before the store's other checks pass;
// a folder below the inbox is an ordinary target.
TEST_F(RuleCommands, AMoveIntoAnInboxIsRefused) {
  add_account("acc", "moi@x.ch");
  add_account("other", "autre@x.ch");
  // The same text is used for both name arguments and the role is given separately, so a folder
  // can be called Inbox without having the inbox role.
  const auto folder = [&](std::string_view remote, std::string_view role) {
    return upsert_folder(db_, "acc", remote, remote, ".", role, "[]").value().id;
  };
  const std::string refused =
      "Une regle ne peut pas deplacer un message vers la boite de reception, ou il arrive deja : "
      "choisissez un autre dossier.";
  struct Case {
    std::string name, target;
    std::optional<std::string> message;  // none: saved
  };
  // The target is compared as a whole name: "INBOX.Chantiers" begins with the inbox's name and is
  // still accepted. Both accounts' inboxes are refused, though the rule names no account.
  const Case cases[] = {
      {"the inbox", folder_id("acc", "inbox"), refused},
      {"another account's inbox", folder_id("other", "inbox"), refused},
      {"named Inbox without its role", folder("Inbox", "custom"), refused},
      {"named inbox without its role", folder("inbox", "custom"), refused},
      {"below the inbox", folder("INBOX.Chantiers", "custom"), std::nullopt},
      {"the archive", folder_id("acc", "archive"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The doubled braces are fmt's way of writing literal ones; only the inner pair is replaced,
    // by the folder id.
    const std::string args = rule_args(R"("name":"Chantier")", kCondition,
                                       fmt::format(R"({{"type":"move_folder","folder_id":"{}"}})", c.target));
    if (c.message) {
      EXPECT_EQ(failure("mail_save_rule", args), command_error("VALIDATION", *c.message, false));
    } else {
      EXPECT_EQ(save(args)["actions"][0]["folder_id"], c.target);
    }
  }
  // Just the two accepted targets left a row. The rules share a name but are sent without an id,
  // so each save adds a new one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rules"), 2);
  const std::string into_inbox =
      fmt::format(R"({{"type":"move_folder","folder_id":"{}"}})", folder_id("acc", "inbox"));
  // With a blank name and a move into the inbox together, the name is reported: the inbox check
  // comes after it.
  EXPECT_EQ(failure("mail_save_rule", rule_args(R"("name":" ")", kCondition, into_inbox)),
            command_error("VALIDATION", "Le nom de la regle ne peut pas etre vide.", false));
}

// A rule stored with a move into the inbox before such moves were refused ([mark read, star, move into
// the inbox], as the store holds it). The form shows its first action and sends the others back as they
// are: disabled, edited, or given a folder, it is saved without its move into the inbox, which never
// moved anything. A move into the inbox it did not hold is still refused, as is a rule left with nothing
// else to do.
TEST_F(RuleCommands, AnOldRuleWithAMoveIntoTheInboxCanStillBeDisabledAndEdited) {
  add_account("acc", "moi@x.ch");
  add_account("other", "autre@x.ch");
  const std::string inbox = folder_id("acc", "inbox");
  // An ordinary folder of the same account, used as the replacement target in the "given a folder"
  // case.
  const std::string chantiers = upsert_folder(db_, "acc", "Chantiers", "Chantiers", ".", "custom", "[]")->id;
  const auto move_to = [](const std::string& target) {
    return fmt::format(R"({{"type":"move_folder","folder_id":"{}"}})", target);
  };
  const std::string read = R"({"type":"mark_read"})";
  const std::string star = R"({"type":"mark_starred"})";
  const std::string stored = fmt::format("[{},{},{}]", read, star, move_to(inbox));
  const std::string refused =
      "Une regle ne peut pas deplacer un message vers la boite de reception, ou il arrive deja : "
      "choisissez un autre dossier.";
  // Here saved_actions is what must remain after a successful save, while stored_actions is what
  // the row holds beforehand and must still hold after a refusal.
  struct Case {
    std::string name, members, actions;
    std::optional<Json> saved_actions;  // none: refused
    std::string stored_actions;
  };
  // The stored inbox move is dropped quietly when something else remains, so three actions become
  // two. Adding another account's inbox refuses the whole save instead of dropping both moves, and
  // a rule with only the old move is refused because dropping it would leave no action.
  const Case cases[] = {
      {"disabled", R"("is_enabled":false)", fmt::format("{},{},{}", read, star, move_to(inbox)),
       Json::parse(fmt::format("[{},{}]", read, star)), stored},
      {"its condition edited", R"("is_enabled":true)", fmt::format("{},{},{}", read, star, move_to(inbox)),
       Json::parse(fmt::format("[{},{}]", read, star)), stored},
      {"given a folder", R"("is_enabled":true)",
       fmt::format("{},{},{}", move_to(chantiers), star, move_to(inbox)),
       Json::parse(fmt::format("[{},{}]", move_to(chantiers), star)), stored},
      {"another inbox added", R"("is_enabled":false)",
       fmt::format("{},{},{}", read, move_to(folder_id("other", "inbox")), move_to(inbox)), std::nullopt,
       stored},
      {"only its move", R"("is_enabled":false)", move_to(inbox), std::nullopt,
       fmt::format("[{}]", move_to(inbox))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM rules");
    // Written by SQL because the save command would refuse such a rule. Columns not named here
    // take the table's defaults.
    exec(
        fmt::format("INSERT INTO rules (id, account_id, name, conditions_json, actions_json, created_at, "
                    "updated_at) VALUES ('old', 'acc', 'Chantier', '[{}]', '{}', 1, 1)",
                    kCondition, c.stored_actions));
    // The condition's value changes from "facture" to "devis", so the check on the answer can tell
    // a rewritten rule from the stored one.
    const std::string args = rule_args(R"("id":"old","name":"Chantier",)" + c.members,
                                       R"({"field":"subject","op":"contains","value":"devis"})", c.actions);
    if (!c.saved_actions) {
      EXPECT_EQ(failure("mail_save_rule", args), command_error("VALIDATION", refused, false));
      // A refusal must leave the row as it was, including the old inbox move; dropping it is part
      // of a successful save only.
      EXPECT_EQ(ok("mail_list_rules", "{}")[0]["actions"], Json::parse(c.stored_actions));
      continue;
    }
    const Json saved = save(args);
    EXPECT_EQ(saved["actions"], *c.saved_actions);
    EXPECT_EQ(saved["conditions"][0]["value"], "devis");
    EXPECT_EQ(ok("mail_list_rules", "{}"), Json::array({saved}));
  }
  // A new rule, or another one, may not take that move up.
  const std::string beside_another = fmt::format("{},{}", read, move_to(inbox));
  // The action beside the move rules out refusal for an empty list. The last case left "old" still
  // holding this very move, so these two refusals show that the allowance belongs to that rule's
  // own id and not to the move in general.
  EXPECT_EQ(failure("mail_save_rule", rule_args(R"("name":"Nouvelle")", kCondition, beside_another)),
            command_error("VALIDATION", refused, false));
  EXPECT_EQ(
      failure("mail_save_rule", rule_args(R"("id":"autre","name":"Autre")", kCondition, beside_another)),
      command_error("VALIDATION", refused, false));
}

// A filing given up on is told on its account while a rule still files its message there. Once the user
// deletes that rule, disables it or sends the message elsewhere, the account says so at once (its status
// and the event the pages follow), without waiting for a pass; a rule saved again unchanged in what it
// files keeps it told.
TEST_F(RuleCommands, AGivenUpFilingIsToldNoMoreOnceNoRuleAsksForIt) {
  add_account("acc", "moi@x.ch");
  const std::string inbox = folder_id("acc", "inbox");
  const std::string ana = upsert_folder(db_, "acc", "Ana", "Ana", ".", "custom", "[]").value().id;
  // The same text goes into the waiting row and the account's error, which is what the command has
  // to match up when it decides whether the error still applies.
  const std::string told =
      "Modification non appliquee sur le serveur : deplacement vers Ana : connexion perdue";
  const auto move_to = [](const std::string& target) {
    return fmt::format(R"({{"type":"move_folder","folder_id":"{}"}})", target);
  };
  struct Case {
    std::string name;
    std::string command, args;
    bool still_told = false;
  };
  // Four ways in which no rule asks for the move to Ana any more, and one that changes only the
  // rule's name and so must leave the error standing.
  const Case cases[] = {
      {"deleted", "mail_delete_rule", R"({"rule_id":"r1"})"},
      {"disabled", "mail_save_rule",
       rule_args(R"("id":"r1","name":"Ana","is_enabled":false)", kCondition, move_to(ana))},
      {"filing elsewhere", "mail_save_rule",
       rule_args(R"("id":"r1","name":"Ana")", kCondition, move_to(folder_id("acc", "archive")))},
      {"filing nowhere", "mail_save_rule", rule_args(R"("id":"r1","name":"Ana")", kCondition, kAction)},
      {"renamed", "mail_save_rule", rule_args(R"("id":"r1","name":"Ana bis")", kCondition, move_to(ana)),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from one message and no waiting move. The rule needs no clearing:
    // saving under "r1" replaces it, or recreates it after the "deleted" case.
    exec("DELETE FROM messages");
    exec("DELETE FROM rule_moves_waiting");
    add_message("m1", "acc", inbox, 2, 1000);
    // The rule looks for "facture" in the subject, so this is what makes the message one that the
    // rule files.
    exec("UPDATE messages SET subject = 'Votre facture' WHERE id = 'm1'");
    // Saved before the waiting move and the error are put in place, so that this save cannot clear
    // them itself.
    save(rule_args(R"("id":"r1","name":"Ana")", kCondition, move_to(ana)));
    // The waiting move repeats the folder, account and message id given to add_message, along with
    // its 2 and 1000, so that it refers to that message.
    ASSERT_TRUE(save_waiting_rule_move(db_, {inbox, "acc", 7, 2, "m1", ana, 1000, 9, std::nullopt, told}));
    ASSERT_TRUE(update_account_sync_status(db_, "acc", "error", told, std::nullopt));
    // Counted after the setup, so only events sent by the command under test are compared.
    const std::size_t events_before = app_->events().size();

    ok(c.command, c.args);
    const AccountDto account = get_account(db_, "acc").value().value();
    EXPECT_EQ(account.sync_status, c.still_told ? "error" : "connected");
    EXPECT_EQ(account.last_error_fr, c.still_told ? std::optional<std::string>(told) : std::nullopt);
    const std::vector<RecordingAppHandle::Event> events = app_->events();
    // Clearing the error sends exactly two events, the first carrying the new status; when the
    // error stays, nothing is sent. ASSERT also protects the indexing below.
    ASSERT_EQ(events.size(), events_before + (c.still_told ? 0 : 2));
    if (!c.still_told) {
      EXPECT_EQ(Json::parse(events[events_before].payload_json)["status"], "connected");
    }
    // The waiting move has to go together with the error, and stay with it when the rule still
    // files there.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_moves_waiting"), c.still_told ? 1 : 0);
  }
}

using Json = nlohmann::json;

TEST(SignatureHtmlFromText, EscapesThenBreaksLinesInOneParagraph) {
  struct Case {
    std::string text, html;
  };
  // Escaping has to come first, or the inserted <br> tags would be escaped too. Text that already
  // looks escaped is escaped again, so "&lt;" shows as typed. Only the line feed becomes a break:
  // in "b\r\nc" the carriage return stays before it, and quotes are left alone.
  const Case cases[] = {
      {"", "<p></p>"},
      {"Tom & Jerry <tj@x.ch>", "<p>Tom &amp; Jerry &lt;tj@x.ch&gt;</p>"},
      {"&lt;", "<p>&amp;lt;</p>"},
      {"a\nb\r\nc\"", "<p>a<br>b\r<br>c\"</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(signature_html_from_text(c.text), c.html) << c.text;
}

class SignatureCommands : public SettingsCommandTest {
 protected:
  Json save(std::string args) { return ok("mail_save_signature", std::move(args)); }

  // Which signatures hold which default, as "id:new,reply" in id order.
  std::string defaults() {
    // Gives for example "a1:0,1 a2:1,1": a1 holds only the reply default, a2 both. With no rows
    // group_concat yields NULL, and an absent text becomes the empty string.
    return scalar_text(
               "SELECT group_concat(id || ':' || is_default_new || ',' || is_default_reply, ' ')"
               " FROM (SELECT * FROM signatures ORDER BY id)")
        .value_or("");
  }
};

TEST_F(SignatureCommands, ABlankNameIsRefusedBeforeTheStore) {
  EXPECT_EQ(failure("mail_save_signature", R"({"name":" \t ","body_text":"Salut"})"),
            command_error("VALIDATION", "Le nom de la signature est requis.", false));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signatures"), 0);
  // Refused before the database is touched: even a broken one.
  poison(db_);
  // The code is VALIDATION although the store can no longer answer, which shows the name is
  // checked first. With a valid name the same database gives INTERNAL.
  EXPECT_EQ(failure("mail_save_signature", R"({"name":"","body_text":"Salut"})")["code"], "VALIDATION");
}

TEST_F(SignatureCommands, ASavedSignatureIsAnsweredAsWritten) {
  const Json saved = save(R"({"name":"  Pro  ","body_text":"A & B\r\nTel <1>","account_id":" "})");
  // No HTML was sent, so it is built from the text and then sanitised. Running the expected
  // paragraph through sanitize_html keeps the test independent of how the sanitiser writes its
  // output, while the plain text must keep its \r\n untouched.
  EXPECT_EQ(saved, (Json{{"id", saved["id"]},
                         {"account_id", nullptr},
                         {"name", "Pro"},
                         {"body_html", sanitize_html("<p>A &amp; B\r<br>Tel &lt;1&gt;</p>")},
                         {"body_text", "A & B\r\nTel <1>"},
                         {"is_default_new", false},
                         {"is_default_reply", false}}));
  EXPECT_EQ(saved["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(ok("mail_list_signatures", "{}"), Json::array({saved}));
}

TEST_F(SignatureCommands, GivenHtmlIsSanitisedAndAnEmptyOneStaysEmpty) {
  // HTML that is given takes the place of the one built from body_text.
  const Json given = save(
      R"({"name":"Html","body_text":"x","body_html":"<b>Hi</b><script>alert(1)</script><img src=\"https://t.example/p.gif\">"})");
  EXPECT_EQ(given["body_html"],
            sanitize_html(R"(<b>Hi</b><script>alert(1)</script><img src="https://t.example/p.gif">)"));
  // The comparison above would still pass if sanitize_html stopped removing things, so the script
  // and the remote image's host are looked for directly as well.
  EXPECT_EQ(given["body_html"].get<std::string>().find("script"), std::string::npos);
  EXPECT_EQ(given["body_html"].get<std::string>().find("t.example"), std::string::npos);

  // An empty body_html is not the same as an absent one: it is kept, and no paragraph is built
  // from the text.
  EXPECT_EQ(save(R"({"name":"Empty","body_text":"not used","body_html":""})")["body_html"], "");
  EXPECT_EQ(scalar_text("SELECT body_html FROM signatures WHERE name = 'Empty'"), "");
}

TEST_F(SignatureCommands, DefaultsAreTakenOnlyWithinTheSavedSignaturesScope) {
  add_account("acc-1", "one@x.ch");
  add_account("acc-2", "two@x.ch");
  save(
      R"({"id":"a1","account_id":"acc-1","name":"A1","body_text":"","is_default_new":true,"is_default_reply":true})");
  save(
      R"({"id":"a2","account_id":"acc-2","name":"A2","body_text":"","is_default_new":true,"is_default_reply":true})");
  save(R"({"id":"s1","name":"S1","body_text":"","is_default_new":true,"is_default_reply":true})");
  // Saving with both flags off takes nothing away from s1, as the state asserted below shows.
  save(R"({"id":"s2","name":"S2","body_text":"","is_default_new":false,"is_default_reply":false})");
  ASSERT_EQ(defaults(), "a1:1,1 a2:1,1 s1:1,1 s2:0,0");

  // Asks only for the new-message default, so a1 goes from 1,1 to 0,1 and keeps its reply default.
  // The signatures of acc-2 and the shared ones are untouched.
  save(R"({"id":"a3","account_id":"acc-1","name":"A3","body_text":"","is_default_new":true})");
  EXPECT_EQ(defaults(), "a1:0,1 a2:1,1 a3:1,0 s1:1,1 s2:0,0");

  // A blank account puts s3 in the shared scope, so it takes the reply default from s1 alone; no
  // account's own default changes.
  save(R"({"id":"s3","account_id":"","name":"S3","body_text":"","is_default_reply":true})");
  EXPECT_EQ(defaults(), "a1:0,1 a2:1,1 a3:1,0 s1:1,0 s2:0,0 s3:0,1");
}

TEST_F(SignatureCommands, SavingAgainUnderAnIdReplacesItAndKeepsItsCreationTime) {
  EXPECT_EQ(save(R"({"id":"mine","name":"First","body_text":"1"})")["id"], "mine");
  exec("UPDATE signatures SET created_at = 7 WHERE id = 'mine'");
  const Json replaced = save(R"({"id":"mine","name":"Second","body_text":"2","is_default_new":true})");
  EXPECT_EQ(replaced["name"], "Second");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signatures"), 1);
  EXPECT_EQ(scalar("SELECT created_at FROM signatures WHERE id = 'mine'"), 7);
  // Name, text and flag are joined, so "Second" with text 2 and the new-message default set reads
  // "Second21".
  EXPECT_EQ(scalar_text("SELECT name || body_text || is_default_new FROM signatures"), "Second21");
}

TEST_F(SignatureCommands, AnAccountListsItsOwnAndTheSharedSignaturesDefaultFirst) {
  add_account("acc-1", "one@x.ch");
  add_account("acc-2", "two@x.ch");
  save(R"({"id":"b","account_id":"acc-1","name":"beta","body_text":""})");
  save(R"({"id":"o","account_id":"acc-2","name":"other","body_text":""})");
  save(R"({"id":"a","name":"Alpha","body_text":""})");
  // Its name sorts last, so its first place in the lists can come only from holding a default. The
  // others then follow by name: Alpha, beta, other.
  save(R"({"id":"z","name":"Zulu","body_text":"","is_default_new":true})");
  const auto listed_ids = [&](std::string args) {
    std::vector<std::string> ids;
    for (const Json& s : ok("mail_list_signatures", std::move(args))) ids.push_back(s["id"]);
    return ids;
  };
  EXPECT_EQ(listed_ids(R"({"account_id":"acc-1"})"), (std::vector<std::string>{"z", "a", "b"}));
  // A blank account lists the signatures of every account, just as leaving it out does.
  EXPECT_EQ(listed_ids(R"({"account_id":"  "})"), (std::vector<std::string>{"z", "a", "b", "o"}));
  EXPECT_EQ(listed_ids("{}"), (std::vector<std::string>{"z", "a", "b", "o"}));
}

TEST_F(SignatureCommands, DeleteAcknowledgesWhetherOrNotTheSignatureExisted) {
  save(R"({"id":"s","name":"S","body_text":""})");
  EXPECT_EQ(ok("mail_delete_signature", R"({"signature_id":"s"})"), (Json{{"ok", true}}));
  // Nothing is left to delete the second time, and the answer is the same.
  EXPECT_EQ(ok("mail_delete_signature", R"({"signature_id":"s"})"), (Json{{"ok", true}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signatures"), 0);
}

TEST_F(SignatureCommands, StoreFailuresAreInternalButAnUnknownAccountIsRefused) {
  // Unlike contacts and rules, an unknown account gets a message of its own here instead of the
  // database's foreign key text.
  EXPECT_EQ(failure("mail_save_signature",
                    R"({"account_id":"no-such","name":"S","body_text":"","is_default_new":true})"),
            command_error("VALIDATION", "Compte de la signature introuvable.", false));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signatures"), 0);

  poison(db_);
  const Json poisoned = command_error("INTERNAL", kPoisonedMailDbText, true);
  EXPECT_EQ(failure("mail_list_signatures", "{}"), poisoned);
  // The signature save passes store failures on as INTERNAL and retryable, where the contact and
  // rule saves answer VALIDATION for the same fault.
  EXPECT_EQ(failure("mail_save_signature", R"({"name":"S","body_text":""})"), poisoned);
  EXPECT_EQ(failure("mail_delete_signature", R"({"signature_id":"s"})"), poisoned);
}

}  // namespace
}  // namespace zx::mail
