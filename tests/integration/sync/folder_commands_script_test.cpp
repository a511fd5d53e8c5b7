// Creating and emptying folders against scripted servers: the exact commands sent, and what the store
// keeps when the server refuses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mail/auth/credentials.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/folders.hpp"
#include "mail/sync/folder_commands.hpp"
#include "support/imap_script_server.hpp"
#include "support/mail_db_fixture.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/peer_connection.hpp"
#include "support/test_ca.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::receive;
using test::send;
using Script = std::vector<test::ImapScriptStep>;

// Puts the greeting and the login exchange in front of the steps of a case. The capabilities
// travel in the greeting, so the script has no step for a CAPABILITY command, and what is passed
// here decides which commands the client chooses, such as UID EXPUNGE or plain EXPUNGE.
Script logged_in(std::string_view capabilities, Script then) {
  Script script = {send(fmt::format("* OK [CAPABILITY IMAP4rev1 {}] ready\r\n", capabilities)),
                   receive("LOGIN"), send("{tag} OK logged in\r\n")};
  script.insert(script.end(), then.begin(), then.end());
  return script;
}

// One exchange: wait for a command, then answer it. The text is a part of the expected line,
// "LIST" standing for LIST "" "INBOX", so the tests compare the full lines through commands().
Script answered(std::string command, std::string answer) {
  return {receive(std::move(command)), send(std::move(answer))};
}

// Keeps the order of the parts, which is the order in which the client has to send its commands.
Script joined(std::initializer_list<Script> parts) {
  Script all;
  for (const Script& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Ends the scripts of commands that succeed. Scripts of refused commands leave it out, because the
// client then drops the connection without a LOGOUT.
const Script kLogout = answered("LOGOUT", "* BYE bye\r\n{tag} OK done\r\n");

// The mail state is built over the fixture's own database, so exec() and scalar() see directly
// what the commands wrote. No server runs until a test calls serve(); before that server_ is null
// and commands() must not be called.
class FolderCommandsScriptTest : public test::MailDbFixture {
 protected:
  FolderCommandsScriptTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        state_(test::mail_state_over(db_, dir_.path() / "data")) {
    network_.connect.ca_file = certs_.ca_file.string();
    // Bounds the wait when client and script fall out of step, so that the test fails after
    // seconds instead of hanging.
    network_.connect.limits.inactivity = 2s;
    add_account("acc-1", "me@zerbanix.ch");
    // The commands log in with the password kept in the vault; the LOGIN step of the scripts
    // depends on it.
    auto saved = save_credential(state_->vault(), "acc-1", PasswordCredential{core::SecretString("pw")});
    EXPECT_TRUE(saved);
  }

  // May be called again within a test, once per case. Each server has its own port, so the account
  // has to be pointed at it afresh before the next command.
  void serve(Script script) {
    server_ = std::make_unique<test::ImapScriptServer>(std::move(script), &certs_, true);
    point_account_at(server_->port());
  }
  // Has no WHERE clause and so changes all accounts, which is enough while the fixture adds just
  // one. The host must be "localhost", a name that the test certificate carries.
  void point_account_at(std::uint16_t port) {
    exec(fmt::format("UPDATE accounts SET imap_host = 'localhost', imap_port = {}", port));
  }

  // The lines the client sent after logging in, without their tags.
  std::vector<std::string> commands() const {
    // Checked along with the lines, so that a client that strayed from the script is reported as
    // such and not merely as a different list.
    EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
    return server_->commands_after_login();
  }

  // Two messages in the trash, UIDs 3 and 4.
  std::string trash_with_two_messages() {
    // The UIDs are those that the scripted searches return. The message ids are fixed, so the rows
    // of an earlier call must be gone before this is called again.
    const std::string trash = folder_id("acc-1", "trash");
    add_message("m-3", "acc-1", trash, 3, 100);
    add_message("m-4", "acc-1", trash, 4, 200);
    return trash;
  }
  std::int64_t messages_in(std::string_view folder) {
    return scalar(fmt::format("SELECT COUNT(*) FROM messages WHERE folder_id = '{}'", folder));
  }
  std::size_t count_events() const {
    std::size_t n = 0;
    // The comparison adds 1 for a count event and 0 for another.
    for (const auto& event : app_.events()) n += event.name == "mail:folder-counts";
    return n;
  }

  // The script server is handed a pointer to certs_. Being declared last, server_ is destroyed
  // first, while the certificates still exist.
  test::TestCertificates certs_;
  std::shared_ptr<MailState> state_;
  RecordingAppHandle app_;
  FolderCommandNetwork network_;
  std::unique_ptr<test::ImapScriptServer> server_;
};

TEST(FolderNames, TrimsFirstThenStripsControlCharacters) {
  // The order shows in "\x01 Projets": the control character shields the space from trimming, and
  // stripping it then leaves " Projets". Stripping first would give "Projets". In " \t\x02\x7f "
  // trimming leaves two control characters and stripping them leaves nothing, so a name can turn
  // out empty at the second step. No-break and ideographic spaces are trimmed at the ends too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Projets  ", "Projets"},   {"Pro\tjets", "Projets"},
      {"\x01 Projets", " Projets"}, {"a/b", "a/b"},
      {" \t\x02\x7f ", ""},         {"\u00a0Factures r\u00e9gl\u00e9es\u3000", "Factures r\u00e9gl\u00e9es"},
  };
  for (const auto& [typed, cleaned] : cases) EXPECT_EQ(cleaned_folder_name(typed), cleaned) << typed;
}

TEST_F(FolderCommandsScriptTest, CreateNamesTheMailboxInUtf7WithTheDelimiterTheServerLists) {
  // The listing holds just the exchange that finds the delimiter; the loop adds the CREATE,
  // SUBSCRIBE and LOGOUT steps that the cases share.
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> parent;
    Script listing;
    std::vector<std::string> sent;
    std::string remote;
    std::string delimiter;
  };
  // The parent is listed first and its delimiter joins the names: "INBOX", "." and the folder give
  // "INBOX.Factures...". If the answer lists nothing, a second LIST with an empty name asks for
  // the root's delimiter. A parent made of blanks counts as none, which leaves the root query
  // alone. In modified UTF-7 a literal "&" is written "&-", hence "R&-D".
  const std::vector<Case> cases = {
      {"below a parent listed with \".\"",
       "  Factures r\u00e9gl\u00e9es ",
       " INBOX ",
       answered("LIST", "* LIST (\\HasChildren) \".\" INBOX\r\n{tag} OK done\r\n"),
       {R"(LIST "" "INBOX")", R"(CREATE "INBOX.Factures r&AOk-gl&AOk-es")",
        R"(SUBSCRIBE "INBOX.Factures r&AOk-gl&AOk-es")", "LOGOUT"},
       "INBOX.Factures r&AOk-gl&AOk-es",
       "."},
      {"a parent the server does not list takes the root's delimiter",
       "Suivi",
       "Projets",
       joined({answered("LIST", "{tag} OK nothing\r\n"),
               answered("LIST", "* LIST (\\Noselect) \"/\" \"\"\r\n{tag} OK done\r\n")}),
       {R"(LIST "" "Projets")", R"(LIST "" "")", R"(CREATE "Projets/Suivi")", R"(SUBSCRIBE "Projets/Suivi")",
        "LOGOUT"},
       "Projets/Suivi",
       "/"},
      {"no parent: the typed name alone, \"&\" escaped",
       "R&D",
       "   ",
       answered("LIST", "* LIST (\\Noselect) \".\" \"\"\r\n{tag} OK done\r\n"),
       {R"(LIST "" "")", R"(CREATE "R&-D")", R"(SUBSCRIBE "R&-D")", "LOGOUT"},
       "R&-D",
       "."},
  };
  for (const Case& c : cases) {
    // A refused SUBSCRIBE changes nothing: the mailbox exists.
    serve(logged_in("", joined({c.listing, answered("CREATE", "{tag} OK created\r\n"),
                                answered("SUBSCRIBE", "{tag} NO not now\r\n"), kLogout})));
    auto folder = create_folder(app_, *state_, {"acc-1", c.name, c.parent}, network_);
    ASSERT_TRUE(folder) << c.what << ": " << folder.error().message_fr;
    EXPECT_EQ(commands(), c.sent) << c.what;
    EXPECT_EQ(folder->remote_name, c.remote) << c.what;
    EXPECT_EQ(folder->display_name, cleaned_folder_name(c.name)) << c.what;
    EXPECT_EQ(folder->delimiter, c.delimiter) << c.what;
    EXPECT_EQ(folder->special_use, "custom") << c.what;
    EXPECT_EQ(folder->sort_order, 100) << c.what;
  }
  // The cases share one store and one recorder, so the events add up to one per created folder,
  // even though SUBSCRIBE was refused.
  EXPECT_EQ(count_events(), cases.size());
}

// "Inbox" names the inbox only at the root or in a namespace below INBOX; in a personal namespace below
// another folder it is a folder of its own, made there as typed.
TEST_F(FolderCommandsScriptTest, InboxIsAFolderLikeAnyOtherInANamespaceBelowAnotherFolder) {
  // With the NAMESPACE capability the client asks for the namespace and sends no LIST. The answer
  // gives both the prefix and the delimiter: "Mail/" before "Inbox" makes "Mail/Inbox", while the
  // display name stays without the prefix.
  serve(
      logged_in("NAMESPACE",
                joined({answered("NAMESPACE", "* NAMESPACE ((\"Mail/\" \"/\")) NIL NIL\r\n{tag} OK done\r\n"),
                        answered("CREATE", "{tag} OK created\r\n"),
                        answered("SUBSCRIBE", "{tag} OK done\r\n"), kLogout})));
  auto folder = create_folder(app_, *state_, {"acc-1", "Inbox", std::nullopt}, network_);
  ASSERT_TRUE(folder) << folder.error().message_fr;
  EXPECT_EQ(commands(), (std::vector<std::string>{"NAMESPACE", R"(CREATE "Mail/Inbox")",
                                                  R"(SUBSCRIBE "Mail/Inbox")", "LOGOUT"}));
  EXPECT_EQ(folder->remote_name, "Mail/Inbox");
  EXPECT_EQ(folder->display_name, "Inbox");
}

TEST_F(FolderCommandsScriptTest, RefusedCreateAnswersNetworkAndStoresNothing) {
  serve(logged_in("", joined({answered("LIST", "* LIST () \"/\" \"\"\r\n{tag} OK done\r\n"),
                              answered("CREATE", "{tag} NO [ALREADYEXISTS] Mailbox exists\r\n")})));
  // The account already has folders, so the test compares with this count and not with zero.
  const std::int64_t before = scalar("SELECT COUNT(*) FROM folders");
  auto refused = create_folder(app_, *state_, {"acc-1", "Projets", std::nullopt}, network_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "NETWORK");
  EXPECT_TRUE(refused.error().retryable);
  EXPECT_TRUE(refused.error().message_fr.starts_with("Creation dossier IMAP refusee : "))
      << refused.error().message_fr;
  // Dropped without LOGOUT, as after any failure of the exchange.
  EXPECT_EQ(commands(), (std::vector<std::string>{R"(LIST "" "")", R"(CREATE "Projets")"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders"), before);
  EXPECT_EQ(count_events(), 0u);

  // Trimming leaves "\x01" and stripping leaves nothing. The script is used up by now, yet the
  // answer is VALIDATION and not NETWORK: the name is checked before a connection is tried.
  auto blank = create_folder(app_, *state_, {"acc-1", " \t\x01 ", std::nullopt}, network_);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), (CommandError{"VALIDATION", "Le nom du dossier est vide.", false}));
}

// A refusal takes the mark back from what this emptying marked (UID 3; 4 was marked by another client),
// so that the server keeps the messages as the window does and no later EXPUNGE removes them unseen.
TEST_F(FolderCommandsScriptTest, EmptyingMarksByUidThenExpungesAndUnmarksWhenRefused) {
  const Script select_two = answered("SELECT", "* 2 EXISTS\r\n{tag} OK [READ-WRITE] done\r\n");
  // The first search gives the messages to mark, the second those already marked. What has to be
  // unmarked after a refusal is the difference, {3, 4} without {4}, so UID 3.
  const Script search = joined({answered("UID SEARCH ALL", "* SEARCH 3 4\r\n{tag} OK done\r\n"),
                                answered("UID SEARCH DELETED", "* SEARCH 4\r\n{tag} OK done\r\n")});
  // Serves for marking and for unmarking alike, since both lines contain "UID STORE"; the lists of
  // sent commands tell "+FLAGS" from "-FLAGS".
  const Script store = answered("UID STORE", "{tag} OK done\r\n");
  const std::vector<std::string> marked = {R"(SELECT "Trash")", "UID SEARCH ALL", "UID SEARCH DELETED",
                                           R"(UID STORE 3,4 +FLAGS.SILENT (\Deleted))"};
  const std::string unmarked = R"(UID STORE 3 -FLAGS.SILENT (\Deleted))";
  // Appends what a case sends after the common start. The cases that stop at SELECT or find an
  // empty mailbox spell out their short lists instead.
  const auto then = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = marked;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* what;
    Script script;
    std::vector<std::string> sent;
    std::optional<std::string> error_start;  // none: emptied
  };
  // Refusals at or after STORE are followed by the unmarking, even when STORE itself was refused.
  // A refused SELECT has marked nothing, so no further command is sent. An empty mailbox needs
  // neither searches nor marks and still counts as emptied.
  const std::vector<Case> cases = {
      {"UIDPLUS",
       logged_in("UIDPLUS",
                 joined({select_two, search, store, answered("UID EXPUNGE", "{tag} OK done\r\n"), kLogout})),
       then({"UID EXPUNGE 3,4", "LOGOUT"}), std::nullopt},
      // Without UIDPLUS only a plain EXPUNGE removes them; the user asked for this folder emptied whole.
      {"no UIDPLUS",
       logged_in("", joined({select_two, search, store, answered("EXPUNGE", "{tag} OK done\r\n"), kLogout})),
       then({"EXPUNGE", "LOGOUT"}), std::nullopt},
      {"EXPUNGE refused",
       logged_in("", joined({select_two, search, store, answered("EXPUNGE", "{tag} NO busy\r\n"), store})),
       then({"EXPUNGE", unmarked}), "Erreur IMAP EXPUNGE : "},
      {"empty mailbox",
       logged_in("UIDPLUS", joined({answered("SELECT", "* 0 EXISTS\r\n{tag} OK done\r\n"), kLogout})),
       {R"(SELECT "Trash")", "LOGOUT"},
       std::nullopt},
      {"STORE refused",
       logged_in("UIDPLUS",
                 joined({select_two, search, answered("UID STORE", "{tag} NO read-only\r\n"), store})),
       then({unmarked}), "Erreur IMAP UID STORE : "},
      {"UID EXPUNGE refused",
       logged_in("UIDPLUS", joined({select_two, search, store,
                                    answered("UID EXPUNGE", "{tag} BAD unknown\r\n"), store})),
       then({"UID EXPUNGE 3,4", unmarked}), "Erreur IMAP UID EXPUNGE : "},
      {"SELECT refused",
       logged_in("UIDPLUS", answered("SELECT", "{tag} NO no such mailbox\r\n")),
       {R"(SELECT "Trash")"},
       "SELECT Trash echoue : "},
  };
  for (const Case& c : cases) {
    // Each case starts with the two messages: the previous one removed them by emptying the
    // folder, or by the DELETE at the end of the failure branch.
    const std::string trash = trash_with_two_messages();
    const std::size_t events_before = count_events();
    serve(c.script);
    auto emptied = empty_folder(app_, *state_, trash, network_);
    EXPECT_EQ(commands(), c.sent) << c.what;
    if (!c.error_start) {
      ASSERT_TRUE(emptied) << c.what << ": " << emptied.error().message_fr;
      // The empty mailbox answers 2 as well, although the server held nothing: the number is that
      // of the messages removed from the store.
      EXPECT_EQ(serialize_empty_folder_result(*emptied), R"({"deleted_count":2})") << c.what;
      EXPECT_EQ(messages_in(trash), 0) << c.what;
      EXPECT_EQ(count_events(), events_before + 1) << c.what;
    } else {
      ASSERT_FALSE(emptied) << c.what;
      EXPECT_EQ(emptied.error().code, "NETWORK") << c.what;
      EXPECT_TRUE(emptied.error().message_fr.starts_with(*c.error_start)) << emptied.error().message_fr;
      // The server still holds the messages: so does the folder list.
      EXPECT_EQ(messages_in(trash), 2) << c.what;
      EXPECT_EQ(count_events(), events_before) << c.what;
      // The refusal left the rows in place, and the next case inserts the same ids again.
      exec("DELETE FROM messages");
    }
  }
}

TEST_F(FolderCommandsScriptTest, UnreachableServerKeepsTheLocalMessages) {
  const std::string trash = trash_with_two_messages();
  // Nothing listens on this port, so the attempt fails at the TCP connection, before TLS or login.
  point_account_at(test::closed_loopback_port());
  auto emptied = empty_folder(app_, *state_, trash, network_);
  ASSERT_FALSE(emptied);
  EXPECT_EQ(emptied.error().code, "NETWORK");
  EXPECT_TRUE(emptied.error().message_fr.starts_with("Connexion TCP impossible"))
      << emptied.error().message_fr;
  EXPECT_EQ(messages_in(trash), 2);

  auto created = create_folder(app_, *state_, {"acc-1", "Projets", std::nullopt}, network_);
  ASSERT_FALSE(created);
  // Both commands pass on the same connection error, and neither changes the store beforehand.
  EXPECT_EQ(created.error().message_fr, emptied.error().message_fr);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders WHERE remote_name = 'Projets'"), 0);
}

TEST_F(FolderCommandsScriptTest, OnlyTrashAndJunkAreEmptied) {
  const std::string inbox = folder_id("acc-1", "inbox");
  add_message("m-1", "acc-1", inbox, 1, 100);
  // No server was started: the folder's role is checked before the network is used, hence
  // VALIDATION. The message added above shows that nothing was removed locally.
  auto refused = empty_folder(app_, *state_, inbox, network_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (CommandError{"VALIDATION", "Seuls les dossiers Corbeille et Indesirables peuvent etre vides.",
                          false}));
  EXPECT_EQ(messages_in(inbox), 1);
  // An unknown id has its own message, so it is not mistaken for a folder of the wrong kind.
  auto unknown = empty_folder(app_, *state_, "absent", network_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), (CommandError{"VALIDATION", "Dossier introuvable.", false}));
}

TEST_F(FolderCommandsScriptTest, DemoModeChangesOnlyTheDatabase) {
  serve(logged_in("UIDPLUS", {}));  // would record any connection
  // The demo database is the fixture's own, so the helpers go on reading the data that the
  // commands change.
  state_->replace_demo_db(db_);
  const std::string trash = trash_with_two_messages();

  // No server is asked for its delimiter here; "/" is used, which gives "INBOX/Chantiers".
  auto folder = create_folder(app_, *state_, {"acc-1", "Chantiers", std::string("INBOX")}, network_);
  ASSERT_TRUE(folder) << folder.error().message_fr;
  EXPECT_EQ(folder->remote_name, "INBOX/Chantiers");
  EXPECT_EQ(folder->delimiter, "/");
  // Names refused on a server are refused here too: stored, the inbox would turn into a folder of the
  // user's ("INBOX") or get a twin ("inbox").
  for (const char* refused : {"Clients/", "INBOX", "inbox"}) {
    auto folder_refused = create_folder(app_, *state_, {"acc-1", refused, std::nullopt}, network_);
    ASSERT_FALSE(folder_refused) << refused;
    EXPECT_EQ(folder_refused.error().code, "VALIDATION") << refused;
  }
  auto emptied = empty_folder(app_, *state_, trash, network_);
  ASSERT_TRUE(emptied) << emptied.error().message_fr;
  EXPECT_EQ(emptied->deleted_count, 2u);
  // Looks at the lines received, login included. commands() starts after the login and could not
  // show that the server was left alone.
  EXPECT_EQ(server_->lines(), std::vector<std::string>{});
  // One creation and one emptying; the three refused names sent no event.
  EXPECT_EQ(count_events(), 2u);
}

}  // namespace
}  // namespace zx::mail
