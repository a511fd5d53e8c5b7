/*
 * Sends JSON arguments to the folder list, message list and search commands through the dispatcher
 * and checks the answers. One fixture fills a small mailbox of two accounts, and several tests are
 * tables pairing arguments with the exact ids expected, so the order of the rows counts as much as
 * their presence. Other tests first add many rows, drop a table or switch to the demo database.
 * gtest builds a new fixture for each test, so such changes do not reach the next one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "message_commands_fixture.hpp"

namespace zx::mail {
namespace {

using Ids = std::vector<std::string>;

// Two accounts, acc-b listed first; newer messages have higher UIDs. a2 is read and starred, b5 has an
// attachment, d1 is a draft of the drafts table with no subject.
class MessageListCommands : public MessageCommands {
 protected:
  // Rows go in from the top down, accounts, then folders, then messages, because each later row
  // names an earlier one.
  MessageListCommands() {
    store.add_account("acc-a", "a@x.test");
    store.add_account("acc-b", "b@x.test");
    store.add_folder("a-inbox", "acc-a", "inbox");
    store.add_folder("a-sent", "acc-a", "sent");
    store.add_folder("a-custom", "acc-a", "custom");
    store.add_folder("a-drafts", "acc-a", "drafts");
    store.add_folder("b-inbox", "acc-b", "inbox");
    store.add_folder("b-trash", "acc-b", "trash");
    add("a1", "acc-a", "a-inbox", 1, "Facture chantier Morges");
    // These edits make a2 the one inbox message that the unread filter drops and the starred
    // filter keeps.
    add("a2", "acc-a", "a-inbox", 2, "Rendez-vous", [](ParsedMessage& m) {
      m.is_unread = false;
      m.is_starred = true;
    });
    add("a3", "acc-a", "a-sent", 3, "Envoi");
    add("a4", "acc-a", "a-custom", 4, "Classement");
    add("b5", "acc-b", "b-inbox", 5, "Facture bois", [](ParsedMessage& m) {
      AttachmentDto invoice;
      invoice.id = "att-1";
      invoice.filename = "facture.pdf";
      invoice.mime_type = "application/pdf";
      m.attachments = {invoice};
    });
    add("b6", "acc-b", "b-trash", 6, "Ancien");
    store.add_draft("d1", "acc-a", "", "brouillon", 1800000000);
    // Sets the order that the folder test expects. Raising acc-a to 1 puts it after acc-b, and
    // within an account the folders then run inbox 10, drafts 20, sent 30, trash 60, others 100,
    // which is neither the order of insertion nor that of the ids.
    store.exec(
        "UPDATE folders SET sort_order = CASE special_use WHEN 'inbox' THEN 10 WHEN 'drafts' THEN 20 "
        "WHEN 'sent' THEN 30 WHEN 'trash' THEN 60 ELSE 100 END; "
        "UPDATE accounts SET sort_order = 1 WHERE id = 'acc-a'");
  }

  // Stores a default message for the folder and UID with its id and subject replaced. The edit
  // runs last, so it can override anything set before it.
  void add(const std::string& id, const std::string& account, const std::string& folder, std::uint32_t uid,
           const std::string& subject, const std::function<void(ParsedMessage&)>& edit = {}) {
    ParsedMessage m = test::MessageStore::message(account, folder, uid);
    m.id = id;
    m.subject = subject;
    // Calling an empty std::function throws, so the default of no edit has to be tested for.
    if (edit) edit(m);
    store.store(m);
  }
};

// A missing or null account_id means all accounts, whereas an empty or unknown one matches no
// folder and still gives a successful, empty answer. Keys the command does not use, such as view,
// are ignored.
TEST_F(MessageListCommands, FoldersByAccountOrAll) {
  const struct {
    std::string args;
    Ids folders;
  } cases[] = {
      {R"({})", {"b-inbox", "b-trash", "a-inbox", "a-drafts", "a-sent", "a-custom"}},
      {R"({"account_id":null})", {"b-inbox", "b-trash", "a-inbox", "a-drafts", "a-sent", "a-custom"}},
      {R"({"account_id":"acc-a"})", {"a-inbox", "a-drafts", "a-sent", "a-custom"}},
      {R"({"account_id":"acc-b","view":"ignored"})", {"b-inbox", "b-trash"}},
      {R"({"account_id":"inconnu"})", {}},
      {R"({"account_id":""})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(item_ids(result("mail_list_folders", c.args)), c.folders) << c.args;
  }
}

// A missing id and an empty id differ here too: the account view without account_id falls back to
// every inbox, but with an empty one it lists nothing. The folder view without folder_id covers
// all folders, trash and sent included, yet not the draft d1.
TEST_F(MessageListCommands, ViewsFiltersAndPages) {
  const struct {
    std::string args;
    Ids messages;
  } cases[] = {
      // Every inbox by default, and for unknown views; account and folder ids count only in their view.
      {R"({})", {"b5", "a2", "a1"}},
      {R"({"view":null,"filter":null,"limit":null,"offset":null})", {"b5", "a2", "a1"}},
      {R"({"view":"inbox"})", {"b5", "a2", "a1"}},
      {R"({"view":""})", {"b5", "a2", "a1"}},
      {R"({"view":"unified","account_id":"acc-a","folder_id":"a-sent"})", {"b5", "a2", "a1"}},
      {R"({"view":"account","account_id":"acc-a"})", {"a2", "a1"}},
      {R"({"view":"account"})", {"b5", "a2", "a1"}},
      {R"({"view":"account","account_id":""})", {}},
      {R"({"view":"folder","folder_id":"a-custom","account_id":"acc-b"})", {"a4"}},
      {R"({"view":"folder"})", {"b6", "b5", "a4", "a3", "a2", "a1"}},
      {R"({"view":"starred"})", {"a2"}},
      {R"({"view":"sent"})", {"a3"}},
      {R"({"view":"trash"})", {"b6"}},
      {R"({"view":"drafts"})", {"d1"}},
      {R"({"view":"drafts","offset":1})", {}},
      // Quick filters; unknown words filter nothing.
      {R"({"filter":"unread"})", {"b5", "a1"}},
      {R"({"filter":"starred"})", {"a2"}},
      {R"({"filter":"attachments"})", {"b5"}},
      {R"({"filter":"all"})", {"b5", "a2", "a1"}},
      {R"({"filter":""})", {"b5", "a2", "a1"}},
      {R"({"filter":"Unread"})", {"b5", "a2", "a1"}},
      // Pages: a limit of 0 answers one item; an offset past the end answers nothing.
      {R"({"limit":0})", {"b5"}},
      {R"({"limit":2,"offset":1})", {"a2", "a1"}},
      {R"({"offset":3})", {}},
      {R"({"offset":4294967295,"limit":4294967295})", {}},
  };
  for (const auto& c : cases) {
    const auto page = result("mail_list_messages", c.args);
    EXPECT_EQ(item_ids(page), c.messages) << c.args;
    // The total is the size of the page, not of all matches: limit 2 with offset 1 answers a total
    // of 2 although three inbox messages exist.
    EXPECT_EQ(page.at("total"), c.messages.size()) << c.args;
  }
  EXPECT_EQ(result("mail_list_messages", R"({"view":"drafts"})").at("items").at(0).at("subject"),
            "(Brouillon sans objet)");
}

// All the words of a query must match, so "facture morges" finds a1 but not b5. Account, folder
// and filter restrictions add up, which is why acc-a combined with a folder of acc-b finds
// nothing.
TEST_F(MessageListCommands, SearchRestrictsAndRanks) {
  const struct {
    std::string args;
    Ids messages;
  } cases[] = {
      {R"({"query":"facture"})", {"b5", "a1"}},
      {R"({"query":"facture morges"})", {"a1"}},
      {R"({"query":"facture","account_id":"acc-a"})", {"a1"}},
      {R"({"query":"facture","folder_id":"b-inbox"})", {"b5"}},
      {R"({"query":"facture","account_id":"acc-a","folder_id":"b-inbox"})", {}},
      {R"({"query":"facture","filter":"attachments"})", {"b5"}},
      {R"({"query":"introuvable"})", {}},
      // Without free words, the newest messages of every folder that pass the other restrictions.
      {R"({"query":""})", {"b6", "b5", "a4", "a3", "a2", "a1"}},
      {R"({"query":"  ","filter":"starred"})", {"a2"}},
      {R"({"query":"","account_id":"acc-b","limit":1})", {"b6"}},
      {R"({"query":"","limit":0})", {"b6"}},
  };
  for (const auto& c : cases) {
    const auto found = result("mail_search_messages", c.args);
    EXPECT_EQ(item_ids(found), c.messages) << c.args;
    EXPECT_EQ(found.at("total"), c.messages.size()) << c.args;
    // The time taken differs between runs, so only its JSON type and sign are checked. An integer
    // would fail the type check.
    EXPECT_TRUE(found.at("latency_ms").is_number_float()) << c.args;
    EXPECT_GE(found.at("latency_ms").get<double>(), 0.0) << c.args;
  }
}

TEST_F(MessageListCommands, DefaultAndLargestPages) {
  // Inserts 501 messages, one more than the largest page of 500, so that the cap shows. UIDs start
  // at 101, clear of the fixture's 1 to 6, and bulk-501 gets the latest received_at, 1800000501,
  // so it must come first.
  store.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
      "INSERT INTO messages (id, account_id, folder_id, imap_uid, uid_validity, thread_id, received_at, "
      "is_unread, is_starred, is_pinned, created_at, updated_at) "
      "SELECT 'bulk-' || i, 'acc-a', 'a-inbox', 100 + i, 1, 't', 1800000000 + i, 1, 0, 0, 1, 1 FROM n");
  const struct {
    std::string command;
    std::string args;
    std::size_t count;
  } cases[] = {
      {"mail_list_messages", R"({})", 200},
      {"mail_list_messages", R"({"limit":1000})", 500},
      {"mail_search_messages", R"({"query":""})", 150},
      {"mail_search_messages", R"({"query":"","limit":1000})", 200},
  };
  // A limit above the maximum is cut down, not refused: 1000 gives 500 listed messages or 200
  // found ones. Without a limit the pages hold 200 and 150.
  for (const auto& c : cases) {
    const auto page = result(c.command, c.args);
    EXPECT_EQ(page.at("items").size(), c.count) << c.command << c.args;
    EXPECT_EQ(page.at("total"), c.count) << c.command << c.args;
    EXPECT_EQ(page.at("items").at(0).at("id"), "bulk-501") << c.command << c.args;
  }
}

// Offsets must fit 32 unsigned bits: 4294967296 is refused here, while 4294967295 is accepted as
// an offset past the end. The query is required, so null is refused for it although the optional
// arguments accept null.
TEST_F(MessageListCommands, BadArgumentsAreRefusedBeforeTheBody) {
  const struct {
    std::string command;
    std::string args;
    std::string key;
  } cases[] = {
      {"mail_list_messages", R"({"limit":-1})", "limit"},
      {"mail_list_messages", R"({"limit":2.5})", "limit"},
      {"mail_list_messages", R"({"limit":"5"})", "limit"},
      {"mail_list_messages", R"({"offset":4294967296})", "offset"},
      {"mail_list_messages", R"({"view":3})", "view"},
      {"mail_search_messages", R"({"query":"x","limit":-1})", "limit"},
      {"mail_search_messages", R"({})", "query"},
      {"mail_search_messages", R"({"query":null})", "query"},
      {"mail_list_folders", R"({"account_id":true})", "account_id"},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << c.args;
    // A refused argument is answered with a plain string that names the key in backquotes, not
    // with the object holding a code that a failing store gives.
    ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
    EXPECT_NE(answer.value.get<std::string>().find("`" + c.key + "`"), std::string::npos) << answer.value;
  }
}

TEST_F(MessageListCommands, StoreFailureIsInternalWithTheStoreText) {
  // Foreign keys are off during the drop because SQLite otherwise deletes the table's rows first,
  // which the messages that refer to those folders could block or be changed by.
  store.exec("PRAGMA foreign_keys = OFF; DROP TABLE folders; PRAGMA foreign_keys = ON;");
  for (const auto& [command, args] :
       {std::pair{"mail_list_folders", "{}"}, std::pair{"mail_list_messages", "{}"},
        std::pair{"mail_search_messages", R"({"query":"facture"})"}}) {
    const Answer answer = call(command, args);
    ASSERT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value.at("code"), "INTERNAL") << command;
    EXPECT_EQ(answer.value.at("retryable"), true) << command;
    EXPECT_NE(answer.value.at("message_fr").get<std::string>().find("no such table: folders"),
              std::string::npos)
        << answer.value;
  }
}

TEST_F(MessageListCommands, DemoModeReadsOnlyTheDemoDatabase) {
  enter_demo_mode();
  const auto is_demo_account = [](const nlohmann::json& row) {
    return row.at("account_id").get<std::string>().starts_with("demo-acc-");
  };
  const auto folders = result("mail_list_folders");
  // all_of is true for an empty list, so without this check an answer with no rows would pass.
  ASSERT_FALSE(folders.empty());
  EXPECT_TRUE(std::all_of(folders.begin(), folders.end(), is_demo_account));
  // The folder view without a folder_id and the empty query are the widest requests, so a row from
  // the main database would have the best chance to show up.
  for (const auto& [command, args] : {std::pair{"mail_list_messages", R"({"view":"folder"})"},
                                      std::pair{"mail_search_messages", R"({"query":""})"}}) {
    const auto items = result(command, args).at("items");
    ASSERT_FALSE(items.empty()) << command;
    EXPECT_TRUE(std::all_of(items.begin(), items.end(), is_demo_account)) << command;
  }
  // Removing the demo database brings the main one back, with its messages as they were.
  state->replace_demo_db(std::nullopt);
  EXPECT_EQ(item_ids(result("mail_list_messages")), (Ids{"b5", "a2", "a1"}));
}

}  // namespace
}  // namespace zx::mail
