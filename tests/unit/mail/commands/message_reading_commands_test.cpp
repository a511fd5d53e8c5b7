/*
 * Exercises the commands that open a message, read a thread and load remote images, then those
 * that list folders and list or search messages. In the image tests a message is stored with its
 * images blocked, a command may pass its HTML through the image proxy, and the test compares the
 * answer, the stored row, the contacts and the requests that reached a loopback server. The policy
 * and the trust in a sender must be set before the opening they should affect. The list tests use
 * a second mailbox of two accounts and compare ids in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mail/content/cid_images.hpp"
#include "mail/content/image_proxy.hpp"
#include "mail/content/remote_images.hpp"
#include "mail/store/contacts_store.hpp"
#include "mail/store/mail_settings.hpp"
#include "message_commands_fixture.hpp"
#include "support/http_test_server.hpp"

namespace zx::mail {
namespace {

using test::HttpTestServer;
using test::Reply;

constexpr std::string_view kFriend = "ami@exemple.ch";
constexpr std::string_view kStranger = "inconnu@exemple.ch";

// Image URLs name a host that a connect-to rule sends to the loopback server, which serves one PNG;
// the proxy may reach 127.0.0.1 only. The message store holds, in one inbox: m-img and m-img2 from a
// friend with one blocked image each, m-broken from the friend with an image that cannot be fetched,
// m-stranger from someone else, m-plain from the friend without images, m-text without an HTML body,
// m-nobody without a sender address.
class MessageDetailCommands : public MessageCommands {
 protected:
  // The base constructor has already built the dispatcher, but its callback reads image_proxy at
  // each call, so the proxy assigned here, or later in a test, is the one used.
  MessageDetailCommands() {
    server.on("/logo.png", Reply{200, {{"Content-Type", "image/png"}}, "PNG"});
    network.address_policy = [](const core::IpAddress& ip) { return ip == core::IpAddress::v4(0x7F000001); };
    // Maps port 80 of the image host, the default for the http URLs below, to the port the server
    // got. The server member is built before this body runs, so its port is known.
    network.overrides.connect_to = {"img.example.test:80:127.0.0.1:" + std::to_string(server.port())};
    image_proxy = [this](std::string_view html) { return proxy_remote_images(html, network); };

    store.add_account("acc-a", "moi@exemple.ch");
    store.add_folder("a-inbox", "acc-a", "inbox");
    add("m-img", 1, kFriend, "<p>Bonjour</p><img src=\"http://img.example.test/logo.png?a=1&amp;b=2\">");
    add("m-img2", 2, kFriend, "<img src=\"http://img.example.test/logo.png\">");
    add("m-broken", 3, kFriend, "<p>x</p><img src=\"http://img.example.test/missing.png\">");
    add("m-stranger", 4, kStranger, "<img src=\"http://img.example.test/logo.png\">");
    add("m-plain", 5, kFriend, "<p>Salut</p>");
    add("m-text", 6, kFriend, std::nullopt);
    add("m-nobody", 7, "", "<img src=\"http://img.example.test/logo.png\">");
  }

  // Stores a message as it would look after blocking: the HTML goes through the sanitiser, and the
  // blocked HTML and the image count are kept with it. With nullopt both fields keep their
  // defaults.
  void add(const std::string& id, std::uint32_t uid, std::string_view from,
           const std::optional<std::string>& html) {
    ParsedMessage m = test::MessageStore::message("acc-a", "a-inbox", uid);
    m.id = id;
    // The spaces around the name let a later test see that a trusted contact is saved as "Ami",
    // trimmed.
    m.from_name = "  Ami  ";
    m.from_email = from;
    if (html) {
      const SanitizedHtml blocked = sanitize_and_block_remote_images(*html);
      m.body_html_sanitized = blocked.html;
      m.remote_images_count = static_cast<std::int64_t>(blocked.count);
    }
    store.store(m);
  }

  // The database is a parameter so that the demo test can change the demo settings. Only the
  // policy is set in the patch. The helper returns void because ASSERT_TRUE needs a void function.
  void set_policy(const MailDb& db, const std::string& policy) {
    AppSettingsPatch patch;
    patch.remote_images_policy = policy;
    ASSERT_TRUE(update_mail_settings(db, patch));
  }
  void trust(const MailDb& db, std::string_view email) { ASSERT_TRUE(trust_sender_images(db, email, "Ami")); }
  // Counts the contacts of the main database, where trusting a new sender adds one row.
  std::int64_t contacts() { return store.integer("SELECT COUNT(*) FROM contacts"); }
  // Reads the column directly, past the commands, so a test can tell HTML that was kept from HTML
  // that was only answered. A missing value comes back as an empty string.
  std::string stored_html(const std::string& id) {
    return store.text("SELECT body_html_sanitized FROM messages WHERE id = '" + id + "'").value_or("");
  }
  std::int64_t stored_allowed(const std::string& id) {
    return store.integer("SELECT remote_images_allowed FROM messages WHERE id = '" + id + "'");
  }

  // The tag expected once the logo is loaded: its source is a data URL made of the content type
  // and body that the server gives for /logo.png.
  static std::string logo_img() { return "<img src=\"" + make_data_url("image/png", "PNG") + "\">"; }

  HttpTestServer server;
  ImageProxyNetwork network;
};

// An unknown message is a successful null and not an error. Asking to trust its sender leaves no
// contact behind, as there is no message to take an address from.
TEST_F(MessageDetailCommands, UnknownIdsAnswerNullOrAnEmptyThread) {
  EXPECT_TRUE(result("mail_get_message_detail", R"({"message_id":"inconnu"})").is_null());
  EXPECT_TRUE(result("mail_load_remote_images", R"({"message_id":"inconnu","trust_sender":true})").is_null());
  EXPECT_EQ(result("mail_get_thread", R"({"thread_id":"inconnu"})"), nlohmann::json::array());
  EXPECT_EQ(contacts(), 0);
  EXPECT_EQ(proxy_calls, 0);
}

TEST_F(MessageDetailCommands, OpeningLoadsOnlyTrustedSendersUnderTheTrustedPolicy) {
  // The default policy blocks everything, also for a trusted sender.
  trust(store.db(), kFriend);
  auto detail = result("mail_get_message_detail", R"({"message_id":"m-img2"})");
  EXPECT_EQ(detail.at("remote_images_allowed"), false);
  EXPECT_EQ(detail.at("body_html_sanitized"), stored_html("m-img2"));

  // Trusted policy: a stranger's message and a message without images stay as they are.
  set_policy(store.db(), "trusted_contacts");
  detail = result("mail_get_message_detail", R"({"message_id":"m-stranger"})");
  EXPECT_EQ(detail.at("remote_images_allowed"), false);
  detail = result("mail_get_message_detail", R"({"message_id":"m-plain"})");
  EXPECT_EQ(detail.at("body_html_sanitized"), "<p>Salut</p>");
  // The plain message has a trusted sender under the trusted policy, so it is its lack of images
  // that keeps the proxy from being called.
  EXPECT_EQ(proxy_calls, 0);
  EXPECT_TRUE(server.seen().empty());

  // The friend's message loads, is kept, and is not fetched again on the next opening.
  detail = result("mail_get_message_detail", R"({"message_id":"m-img2"})");
  EXPECT_EQ(detail.at("body_html_sanitized"), logo_img());
  EXPECT_EQ(detail.at("remote_images_allowed"), true);
  // The count still says 1 after loading: it tells how many remote images the message came with,
  // not how many are still blocked.
  EXPECT_EQ(detail.at("remote_images_count"), 1);
  EXPECT_EQ(stored_html("m-img2"), logo_img());
  EXPECT_EQ(stored_allowed("m-img2"), 1);
  // The second opening answers from the stored row. The two counters below would read 2 if it had
  // fetched again.
  EXPECT_EQ(result("mail_get_message_detail", R"({"message_id":"m-img2"})"), detail);
  EXPECT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(proxy_calls, 1);
}

TEST_F(MessageDetailCommands, TrustingASenderMakesTheirNextMessagesLoadByThemselves) {
  set_policy(store.db(), "trusted_contacts");
  // Opening m-img2 before the trust exists proves that the later opening loads because of the
  // trust and not because of the policy alone.
  EXPECT_EQ(result("mail_get_message_detail", R"({"message_id":"m-img2"})").at("remote_images_allowed"),
            false);

  // The trust is given through another message, m-img, and is stored by sender address, so it also
  // covers m-img2.
  const auto loaded = result("mail_load_remote_images", R"({"message_id":"m-img","trust_sender":true})");
  EXPECT_EQ(loaded.at("body_html_sanitized"), "<p>Bonjour</p>" + logo_img());
  EXPECT_EQ(loaded.at("remote_images_allowed"), true);
  EXPECT_EQ(store.integer("SELECT allow_remote_images FROM contacts WHERE email = 'ami@exemple.ch'"), 1);
  EXPECT_EQ(store.text("SELECT display_name FROM contacts WHERE email = 'ami@exemple.ch'"), "Ami");

  const auto opened = result("mail_get_message_detail", R"({"message_id":"m-img2"})");
  EXPECT_EQ(opened.at("body_html_sanitized"), logo_img());
  EXPECT_EQ(opened.at("remote_images_allowed"), true);
}

// The server has no /missing.png, so the image loses its source and a bare tag remains, yet the
// load succeeds and the message counts as allowed. The default policy, which blocks on opening, is
// left in place to show that an explicit load does not ask it.
TEST_F(MessageDetailCommands, ExplicitLoadIgnoresThePolicyAndDropsWhatCannotBeFetched) {
  auto loaded = result("mail_load_remote_images", R"({"message_id":"m-broken"})");
  EXPECT_EQ(loaded.at("body_html_sanitized"), "<p>x</p><img>");
  EXPECT_EQ(loaded.at("remote_images_allowed"), true);
  EXPECT_EQ(loaded.at("remote_images_count"), 1);
  EXPECT_EQ(stored_html("m-broken"), "<p>x</p><img>");
  EXPECT_EQ(stored_allowed("m-broken"), 1);

  // Loading again is allowed and only sanitises again: nothing is left to fetch.
  const auto seen = server.seen().size();
  EXPECT_EQ(result("mail_load_remote_images", R"({"message_id":"m-broken"})"), loaded);
  EXPECT_EQ(server.seen().size(), seen);
  EXPECT_EQ(contacts(), 0);
}

// The rows run in order on one store, so the contact count carries over. The only row that adds a
// contact must stay last, or the zeros after it would fail.
TEST_F(MessageDetailCommands, TrustIsRecordedOnlyWhenAskedAndThereIsAnAddress) {
  const struct {
    std::string args;
    std::int64_t contacts;
  } cases[] = {
      {R"({"message_id":"m-img"})", 0},
      {R"({"message_id":"m-img","trust_sender":null})", 0},
      {R"({"message_id":"m-img","trust_sender":false})", 0},
      {R"({"message_id":"m-nobody","trust_sender":true})", 0},
      // Without an HTML body the message is answered as read, after the trust was recorded.
      {R"({"message_id":"m-text","trust_sender":true})", 1},
  };
  for (const auto& c : cases) {
    // The answer is not used, but result still fails the test if the command does.
    result("mail_load_remote_images", c.args);
    EXPECT_EQ(contacts(), c.contacts) << c.args;
  }
  const auto text_only = result("mail_load_remote_images", R"({"message_id":"m-text"})");
  EXPECT_TRUE(text_only.at("body_html_sanitized").is_null());
  EXPECT_EQ(text_only.at("remote_images_allowed"), false);
  // With no HTML there is nothing to load, so the message is not marked as allowed, even after an
  // explicit request.
  EXPECT_EQ(stored_allowed("m-text"), 0);
}

TEST_F(MessageDetailCommands, ProxyFailureIsANetworkErrorForTheExplicitLoadOnly) {
  // Replaces the fixture's proxy with one that always fails. The dispatcher needs no rebuilding,
  // since its callback looks the proxy up when called.
  image_proxy = [](std::string_view) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("Initialisation proxy images echouee : no protocol allowed"));
  };
  const std::string before = stored_html("m-img");
  const Answer failed = call("mail_load_remote_images", R"({"message_id":"m-img","trust_sender":true})");
  ASSERT_FALSE(failed.ok);
  // Compares the whole object, so an extra key or a reworded message fails too. The proxy's own
  // text is passed on unchanged.
  EXPECT_EQ(failed.value,
            (nlohmann::json{{"code", "NETWORK"},
                            {"message_fr", "Initialisation proxy images echouee : no protocol allowed"},
                            {"retryable", true}}));
  EXPECT_EQ(stored_html("m-img"), before);
  EXPECT_EQ(stored_allowed("m-img"), 0);
  EXPECT_EQ(contacts(), 1);  // the trust stays

  set_policy(store.db(), "trusted_contacts");
  // The failed load already recorded the trust, so with the policy set this opening qualifies for
  // an automatic load. The proxy fails again, but the reader gets the blocked message instead of
  // an error.
  const auto opened = result("mail_get_message_detail", R"({"message_id":"m-img"})");
  EXPECT_EQ(opened.at("body_html_sanitized"), before);
  EXPECT_EQ(opened.at("remote_images_allowed"), false);
}

TEST_F(MessageDetailCommands, StoreFailures) {
  // Keeping the new HTML fails: the explicit load reports it, the automatic load still shows the images.
  store.exec(
      "CREATE TRIGGER keep_html BEFORE UPDATE OF body_html_sanitized ON messages "
      "BEGIN SELECT RAISE(ABORT, 'ecriture refusee'); END;");
  const Answer failed = call("mail_load_remote_images", R"({"message_id":"m-img"})");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.value.at("code"), "INTERNAL");
  EXPECT_EQ(failed.value.at("retryable"), true);
  EXPECT_NE(failed.value.at("message_fr").get<std::string>().find("ecriture refusee"), std::string::npos);

  set_policy(store.db(), "trusted_contacts");
  trust(store.db(), kFriend);
  const auto opened = result("mail_get_message_detail", R"({"message_id":"m-img2"})");
  EXPECT_EQ(opened.at("body_html_sanitized"), logo_img());
  EXPECT_EQ(opened.at("remote_images_allowed"), true);
  // The answer shows the images, but the row still says they are blocked because the write was
  // refused.
  EXPECT_EQ(stored_allowed("m-img2"), 0);

  // Reading fails: all three commands answer the store's text as an internal error.
  const std::string thread_args =
      R"({"thread_id":")" + store.text("SELECT thread_id FROM messages WHERE id = 'm-img'").value_or("") +
      "\"}";
  // This comes last because reading a message needs the attachments table, so none of the steps
  // above could work after it.
  store.exec("PRAGMA foreign_keys = OFF; DROP TABLE attachments; PRAGMA foreign_keys = ON;");
  // The pair types are spelled out because thread_args is a std::string and the other arguments
  // are literals; deduced pairs would have different types and could not share one list.
  for (const auto& [command, args] :
       {std::pair<std::string, std::string>{"mail_get_message_detail", R"({"message_id":"m-img"})"},
        std::pair<std::string, std::string>{"mail_get_thread", thread_args},
        std::pair<std::string, std::string>{"mail_load_remote_images", R"({"message_id":"m-img"})"}}) {
    const Answer answer = call(command, args);
    ASSERT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value.at("code"), "INTERNAL") << command;
    EXPECT_NE(answer.value.at("message_fr").get<std::string>().find("attachments"), std::string::npos)
        << answer.value;
  }
}

// The messages are stored as late, early, mid with rising UIDs 20 to 22 but times 300, 100 and
// 200, so sorting by UID or by insertion would give another order than the expected one.
TEST_F(MessageDetailCommands, ThreadOldestFirst) {
  for (const auto& [id, uid, received] :
       {std::tuple{"t-late", 20u, 300}, std::tuple{"t-early", 21u, 100}, std::tuple{"t-mid", 22u, 200}}) {
    ParsedMessage m = test::MessageStore::message("acc-a", "a-inbox", uid);
    m.id = id;
    m.subject = "Projet de renovation";
    m.received_at = received;
    store.store(m);
  }
  // The thread id is assigned when a message is stored, so it has to be read back. That the three
  // messages share it shows in the thread_count of 3.
  const std::string thread = store.text("SELECT thread_id FROM messages WHERE id = 't-late'").value_or("");
  const auto messages = result("mail_get_thread", R"({"thread_id":")" + thread + R"("})");
  EXPECT_EQ(item_ids(messages), (std::vector<std::string>{"t-early", "t-mid", "t-late"}));
  for (const auto& message : messages) EXPECT_EQ(message.at("thread_count"), 3);
}

TEST_F(MessageDetailCommands, DemoModeInlinesTheSamplePixelWithoutNetwork) {
  enter_demo_mode();
  // Policy and trust must be written to the active demo database. Set on the main store, they
  // would not be what the commands read in demo mode, and the check that opening never loads would
  // prove nothing.
  const MailDb demo = state->active_db();
  set_policy(demo, "trusted_contacts");
  // Read before the trust is given, both to learn the sender's address and as the state that a
  // later opening must still match.
  const auto sample = result("mail_get_message_detail", R"({"message_id":"demo-m-1"})");
  trust(demo, sample.at("from_email").get<std::string>());
  // Without a remote image in the sample, the checks below would have nothing to replace.
  ASSERT_GT(sample.at("remote_images_count").get<int>(), 0);

  // Opening never loads in demo mode, whatever the policy and the trust.
  EXPECT_EQ(result("mail_get_message_detail", R"({"message_id":"demo-m-1"})"), sample);

  const auto loaded = result("mail_load_remote_images", R"({"message_id":"demo-m-1"})");
  const std::string html = loaded.at("body_html_sanitized");
  EXPECT_NE(
      html.find("src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk"
                "+A8AAQUBAScY42YAAAAASUVORK5CYII=\""),
      std::string::npos)
      << html;
  // The attribute must be gone from the whole body, so no image is left in its blocked form.
  EXPECT_EQ(html.find("data-zx-remote-src"), std::string::npos);
  EXPECT_EQ(loaded.at("remote_images_allowed"), true);
  // Opening again gives the loaded version, so the replaced HTML was kept in the demo database.
  EXPECT_EQ(result("mail_get_message_detail", R"({"message_id":"demo-m-1"})"), loaded);
  EXPECT_EQ(proxy_calls, 0);
}

using Ids = std::vector<std::string>;

// Two accounts, acc-b listed first; newer messages have higher UIDs. a2 is read and starred, b5 has an
// attachment, d1 is a draft of the drafts table with no subject.
class MessageListCommands : public MessageCommands {
 protected:
  // The mailbox for the list and search tests. Accounts are added before the folders that name
  // them, and folders before their messages.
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
    add("a2", "acc-a", "a-inbox", 2, "Rendez-vous", [](ParsedMessage& m) {
      m.is_unread = false;
      m.is_starred = true;
    });
    add("a3", "acc-a", "a-sent", 3, "Envoi");
    add("a4", "acc-a", "a-custom", 4, "Classement");
    // The attachment makes b5 the only message that the attachments filter lets through, in lists
    // and in searches.
    add("b5", "acc-b", "b-inbox", 5, "Facture bois", [](ParsedMessage& m) {
      AttachmentDto invoice;
      invoice.id = "att-1";
      invoice.filename = "facture.pdf";
      invoice.mime_type = "application/pdf";
      m.attachments = {invoice};
    });
    add("b6", "acc-b", "b-trash", 6, "Ancien");
    store.add_draft("d1", "acc-a", "", "brouillon", 1800000000);
    // Gives folders and accounts a set order. acc-a moves to 1 and so follows acc-b; its folders
    // then sort as inbox 10, drafts 20, sent 30 and custom 100, although sent and custom were
    // added before drafts.
    store.exec(
        "UPDATE folders SET sort_order = CASE special_use WHEN 'inbox' THEN 10 WHEN 'drafts' THEN 20 "
        "WHEN 'sent' THEN 30 WHEN 'trash' THEN 60 ELSE 100 END; "
        "UPDATE accounts SET sort_order = 1 WHERE id = 'acc-a'");
  }

  // Builds a default message, sets its id and subject, then applies the optional edit just before
  // storing, so the edit has the last word.
  void add(const std::string& id, const std::string& account, const std::string& folder, std::uint32_t uid,
           const std::string& subject, const std::function<void(ParsedMessage&)>& edit = {}) {
    ParsedMessage m = test::MessageStore::message(account, folder, uid);
    m.id = id;
    m.subject = subject;
    if (edit) edit(m);
    store.store(m);
  }
};

// The lists are compared in order, so the sort values set in the fixture are checked along with
// the account restriction. An empty account_id is taken as an id that matches nothing, unlike
// null, which stands for all accounts.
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

// Only the ids that belong to the chosen view count: the folder view with a-custom answers a4
// although account_id names the other account. The sent, trash and starred views take no id at
// all.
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
    // The total follows the page, so a caller cannot learn from it how many messages match: limit
    // 0 answers one item and a total of 1, while three are in the inboxes.
    EXPECT_EQ(page.at("total"), c.messages.size()) << c.args;
  }
  EXPECT_EQ(result("mail_list_messages", R"({"view":"drafts"})").at("items").at(0).at("subject"),
            "(Brouillon sans objet)");
}

// Restrictions combine: "facture" finds b5 and a1, and adding acc-a leaves a1. A query of spaces
// only behaves like an empty one, and a limit of 0 still gives one message, as it does for lists.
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
    // The latency must be a floating-point JSON number even when it is zero; its size depends on
    // the machine, so only negative values are ruled out.
    EXPECT_TRUE(found.at("latency_ms").is_number_float()) << c.args;
    EXPECT_GE(found.at("latency_ms").get<double>(), 0.0) << c.args;
  }
}

TEST_F(MessageListCommands, DefaultAndLargestPages) {
  // The recursive query counts from 1 to 501, so with the fixture's three the inboxes hold 504
  // messages, more than the largest page. Times rise with the number, which makes bulk-501 the
  // newest.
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
  // Lists and searches have their own sizes: 200 by default and 500 at most for lists, 150 and 200
  // for searches. Each total again equals the page size and not the 504 inbox messages.
  for (const auto& c : cases) {
    const auto page = result(c.command, c.args);
    EXPECT_EQ(page.at("items").size(), c.count) << c.command << c.args;
    EXPECT_EQ(page.at("total"), c.count) << c.command << c.args;
    EXPECT_EQ(page.at("items").at(0).at("id"), "bulk-501") << c.command << c.args;
  }
}

// Negative, fractional and quoted numbers are refused, whereas a limit that is merely too large is
// lowered to the maximum. The offset 4294967296 is one more than 32 unsigned bits can hold.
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
    // Must hold before the next line, since reading a JSON object as a string throws. Refused
    // arguments give a string, store failures an object.
    ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
    EXPECT_NE(answer.value.get<std::string>().find("`" + c.key + "`"), std::string::npos) << answer.value;
  }
}

TEST_F(MessageListCommands, StoreFailureIsInternalWithTheStoreText) {
  // With foreign keys on, SQLite would first delete the folder rows and so act on the messages
  // that refer to them. Turning the check off lets the table go and leaves the rest alone.
  store.exec("PRAGMA foreign_keys = OFF; DROP TABLE folders; PRAGMA foreign_keys = ON;");
  for (const auto& [command, args] :
       {std::pair{"mail_list_folders", "{}"}, std::pair{"mail_list_messages", "{}"},
        std::pair{"mail_search_messages", R"({"query":"facture"})"}}) {
    const Answer answer = call(command, args);
    // Stops here on success, because a successful answer has no code to read below.
    ASSERT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value.at("code"), "INTERNAL") << command;
    EXPECT_EQ(answer.value.at("retryable"), true) << command;
    EXPECT_NE(answer.value.at("message_fr").get<std::string>().find("no such table: folders"),
              std::string::npos)
        << answer.value;
  }
}

// The main database keeps its own messages meanwhile, so a command that read it would return
// accounts without the demo prefix.
TEST_F(MessageListCommands, DemoModeReadsOnlyTheDemoDatabase) {
  enter_demo_mode();
  const auto is_demo_account = [](const nlohmann::json& row) {
    return row.at("account_id").get<std::string>().starts_with("demo-acc-");
  };
  const auto folders = result("mail_list_folders");
  ASSERT_FALSE(folders.empty());
  EXPECT_TRUE(std::all_of(folders.begin(), folders.end(), is_demo_account));
  // Both requests reach across all folders, which leaves out no message because of where it is
  // filed.
  for (const auto& [command, args] : {std::pair{"mail_list_messages", R"({"view":"folder"})"},
                                      std::pair{"mail_search_messages", R"({"query":""})"}}) {
    const auto items = result(command, args).at("items");
    ASSERT_FALSE(items.empty()) << command;
    EXPECT_TRUE(std::all_of(items.begin(), items.end(), is_demo_account)) << command;
  }
  // With the demo database taken away, the same dispatcher reads the main one again, without being
  // rebuilt.
  state->replace_demo_db(std::nullopt);
  EXPECT_EQ(item_ids(result("mail_list_messages")), (Ids{"b5", "a2", "a1"}));
}

}  // namespace
}  // namespace zx::mail
