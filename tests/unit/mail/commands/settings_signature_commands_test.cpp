/*
 * Runs the commands that save, list and delete mail signatures, passing JSON text and checking
 * both the JSON answer and the rows left in the table. The fixture adds a shorthand for saves that
 * succeed and a one-line picture of who holds which default, so a change of defaults reads as a
 * string comparison. The conversion from plain text to HTML is tested on its own first, because a
 * save that gives no HTML produces its body that way.
 */
#include "mail/commands/settings_signature_commands.hpp"

#include <gtest/gtest.h>

#include "mail/content/remote_images.hpp"
#include "unit/mail/commands/settings_command_harness.hpp"

namespace zx::mail {
namespace {

using Json = nlohmann::json;

// Escaping has to come before the line breaks, or the inserted <br> would itself be escaped. The
// input is plain text throughout, so a typed "&lt;" becomes "&amp;lt;" and shows up again as
// typed. Just the \n turns into <br>; the \r of a CRLF pair stays in front of it.
TEST(SignatureHtmlFromText, EscapesThenBreaksLinesInOneParagraph) {
  struct Case {
    std::string text, html;
  };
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
    // The subselect sorts the rows because group_concat promises no order of its own. Over an
    // empty table it yields NULL, which value_or turns into an empty string.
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
  // A command that reached the broken store would answer INTERNAL, so VALIDATION here shows that
  // the name is checked first.
  EXPECT_EQ(failure("mail_save_signature", R"({"name":"","body_text":"Salut"})")["code"], "VALIDATION");
}

TEST_F(SignatureCommands, ASavedSignatureIsAnsweredAsWritten) {
  // Covers three clean-ups at once: the name is trimmed, a blank account_id becomes null, and the
  // missing body_html is built from body_text, which itself is kept with its \r\n.
  const Json saved = save(R"({"name":"  Pro  ","body_text":"A & B\r\nTel <1>","account_id":" "})");
  // The id is generated, so the expected object borrows it from the answer; its length is checked
  // below against the 36 characters of a UUID in text form.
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
  const Json given = save(
      R"({"name":"Html","body_text":"x","body_html":"<b>Hi</b><script>alert(1)</script><img src=\"https://t.example/p.gif\">"})");
  EXPECT_EQ(given["body_html"],
            sanitize_html(R"(<b>Hi</b><script>alert(1)</script><img src="https://t.example/p.gif">)"));
  // The expected value above comes from sanitize_html itself, so these two searches check the
  // result without relying on it.
  EXPECT_EQ(given["body_html"].get<std::string>().find("script"), std::string::npos);
  EXPECT_EQ(given["body_html"].get<std::string>().find("t.example"), std::string::npos);

  // An empty body_html is not the same as a missing one: it is stored as given and not rebuilt
  // from body_text.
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
  save(R"({"id":"s2","name":"S2","body_text":"","is_default_new":false,"is_default_reply":false})");
  // Two accounts and the shared scope each hold both defaults side by side. The steps below build
  // on this state, hence ASSERT.
  ASSERT_EQ(defaults(), "a1:1,1 a2:1,1 s1:1,1 s2:0,0");

  // The request leaves out is_default_reply, so a3 takes the new-mail default from a1 and a1 keeps
  // the reply one: a1 goes from 1,1 to 0,1. The other account's a2 and the shared s1 stay as they
  // were.
  save(R"({"id":"a3","account_id":"acc-1","name":"A3","body_text":"","is_default_new":true})");
  EXPECT_EQ(defaults(), "a1:0,1 a2:1,1 a3:1,0 s1:1,1 s2:0,0");

  // An empty account_id means the shared scope, so s3 takes the reply default from s1 and leaves
  // both accounts alone.
  save(R"({"id":"s3","account_id":"","name":"S3","body_text":"","is_default_reply":true})");
  EXPECT_EQ(defaults(), "a1:0,1 a2:1,1 a3:1,0 s1:1,0 s2:0,0 s3:0,1");
}

TEST_F(SignatureCommands, SavingAgainUnderAnIdReplacesItAndKeepsItsCreationTime) {
  EXPECT_EQ(save(R"({"id":"mine","name":"First","body_text":"1"})")["id"], "mine");
  // A creation time that no real clock would give now, so a second save that wrote a fresh one
  // would be noticed.
  exec("UPDATE signatures SET created_at = 7 WHERE id = 'mine'");
  const Json replaced = save(R"({"id":"mine","name":"Second","body_text":"2","is_default_new":true})");
  EXPECT_EQ(replaced["name"], "Second");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signatures"), 1);
  EXPECT_EQ(scalar("SELECT created_at FROM signatures WHERE id = 'mine'"), 7);
  // The columns run together: name "Second", body "2", default flag 1.
  EXPECT_EQ(scalar_text("SELECT name || body_text || is_default_new FROM signatures"), "Second21");
}

TEST_F(SignatureCommands, AnAccountListsItsOwnAndTheSharedSignaturesDefaultFirst) {
  add_account("acc-1", "one@x.ch");
  add_account("acc-2", "two@x.ch");
  save(R"({"id":"b","account_id":"acc-1","name":"beta","body_text":""})");
  save(R"({"id":"o","account_id":"acc-2","name":"other","body_text":""})");
  save(R"({"id":"a","name":"Alpha","body_text":""})");
  // As the only default, z must be listed first although both its name and its id would sort it
  // last.
  save(R"({"id":"z","name":"Zulu","body_text":"","is_default_new":true})");
  const auto listed_ids = [&](std::string args) {
    std::vector<std::string> ids;
    for (const Json& s : ok("mail_list_signatures", std::move(args))) ids.push_back(s["id"]);
    return ids;
  };
  EXPECT_EQ(listed_ids(R"({"account_id":"acc-1"})"), (std::vector<std::string>{"z", "a", "b"}));
  // A blank account_id filters nothing, just like a missing one, so acc-2's signature "o" appears
  // too.
  EXPECT_EQ(listed_ids(R"({"account_id":"  "})"), (std::vector<std::string>{"z", "a", "b", "o"}));
  EXPECT_EQ(listed_ids("{}"), (std::vector<std::string>{"z", "a", "b", "o"}));
}

TEST_F(SignatureCommands, DeleteAcknowledgesWhetherOrNotTheSignatureExisted) {
  save(R"({"id":"s","name":"S","body_text":""})");
  EXPECT_EQ(ok("mail_delete_signature", R"({"signature_id":"s"})"), (Json{{"ok", true}}));
  // The row is already gone, yet the answer is the same, so a caller can repeat a delete without
  // handling an error.
  EXPECT_EQ(ok("mail_delete_signature", R"({"signature_id":"s"})"), (Json{{"ok", true}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signatures"), 0);
}

TEST_F(SignatureCommands, StoreFailuresAreInternal) {
  // The account does not exist, so the foreign key rejects the row. The database's own text is
  // passed on inside message_fr.
  const Json unknown_account = failure(
      "mail_save_signature", R"({"account_id":"no-such","name":"S","body_text":"","is_default_new":true})");
  EXPECT_EQ(unknown_account["code"], "INTERNAL");
  EXPECT_EQ(unknown_account["retryable"], true);
  EXPECT_NE(unknown_account["message_fr"].get<std::string>().find("FOREIGN KEY"), std::string::npos);

  // Poisoning comes last because it breaks the store for whatever follows. The save below has a
  // valid name, so it gets past validation and reaches the store.
  poison(db_);
  const Json poisoned = command_error("INTERNAL", kPoisonedMailDbText, true);
  EXPECT_EQ(failure("mail_list_signatures", "{}"), poisoned);
  EXPECT_EQ(failure("mail_save_signature", R"({"name":"S","body_text":""})"), poisoned);
  EXPECT_EQ(failure("mail_delete_signature", R"({"signature_id":"s"})"), poisoned);
}

}  // namespace
}  // namespace zx::mail
