// The changes the message commands write in the journal, played against scripted servers once the
// accounts' players are asked: exactly what each sends, what a failing group leaves to the others, and
// how a stalled server is let go.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "mail/changes/mirror_jobs.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/sync/account_sync.hpp"
#include "support/eventually.hpp"
#include "support/imap_script_server.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/message_store_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::hang;
using test::ImapScriptServer;
using test::receive;
using test::send;

std::vector<test::ImapScriptStep> selected(std::string_view capabilities,
                                           std::vector<test::ImapScriptStep> then) {
  std::vector<test::ImapScriptStep> script = {
      send(fmt::format("* OK [CAPABILITY IMAP4rev1 {}] ready\r\n", capabilities)), receive("LOGIN"),
      send("{tag} OK logged in\r\n"), receive("SELECT"),
      send("* 9 EXISTS\r\n{tag} OK [READ-WRITE] selected\r\n")};
  script.insert(script.end(), then.begin(), then.end());
  return script;
}

class MirrorJobsScript : public ::testing::Test {
 protected:
  MirrorJobsScript() : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())) {
    options_.connect.ca_file = certs_.ca_file.string();
    options_.connect.limits.inactivity = 5s;
  }

  // An account on a new scripted server; answers its id. Its inbox is the default "INBOX" folder.
  std::string account_on(std::vector<test::ImapScriptStep> script) {
    servers_.push_back(std::make_unique<ImapScriptServer>(std::move(script), &certs_, true));
    // Addresses are unique: account i logs in as "u<i>".
    return test::add_server_account(*state_, servers_.back()->port(), "implicit_tls", "pw",
                                    "u" + std::to_string(servers_.size() - 1));
  }
  // Writes the change in the journal as a message command does, one per (account, folder) of `rows`,
  // then asks the accounts' players to play.
  void record_and_ask(const MessageRefs& rows, std::string_view kind, std::string_view target) {
    std::map<std::pair<std::string, std::string>, WaitingServerChange> changes;
    for (const ImapMessageRef& row : rows) {
      WaitingServerChange& change = changes[{row.account_id, row.folder_id}];
      change.account_id = row.account_id;
      change.folder_id = row.folder_id;
      change.kind = std::string(kind);
      change.target = std::string(target);
      change.messages.push_back({row.message_id, row.imap_uid, row.uid_validity});
    }
    std::vector<std::string> accounts;
    for (const auto& [key, change] : changes) {
      ASSERT_TRUE(save_waiting_server_change(state_->db(), change));
      if (std::ranges::find(accounts, change.account_id) == accounts.end())
        accounts.push_back(change.account_id);
    }
    ask_players_to_play(app_, *state_, accounts, options_);
  }

  std::string inbox_of(const std::string& account_id) {
    return find_folder_by_role(state_->db(), account_id, "inbox").value().value().id;
  }

  // The commands server `i` received, without tags, once `done` holds for them (at most 10 s).
  template <class Done>
  std::vector<std::string> commands(std::size_t i, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> out;
    while (true) {
      out.clear();
      for (const auto& line : servers_[i]->lines()) out.push_back(line.substr(line.find(' ') + 1));
      if (done(out) || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Asks `read` until it answers `expected`, for at most 10 s.
  template <class T, class Read>
  static T eventually(const T& expected, Read read) {
    return test::eventually(expected, read, 10s);
  }
  std::string status_of(const std::string& account_id) {
    auto account = get_account(state_->db(), account_id);
    if (!account || !*account) return "gone";
    return (*account)->sync_status + ": " + (*account)->last_error_fr.value_or("");
  }

  static auto counted(std::string_view prefix, std::size_t n) {
    return [prefix = std::string(prefix), n](const std::vector<std::string>& lines) {
      return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
               return l.starts_with(prefix);
             })) >= n;
    };
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  MirrorJobOptions options_;
  std::vector<std::unique_ptr<ImapScriptServer>> servers_;  // outlive the state's jobs
  test::TempDir data_;
  std::shared_ptr<MailState> state_ = test::open_test_mail_state(data_.path());
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
};

TEST_F(MirrorJobsScript, AGroupThatFailsLeavesTheOthersToReachTheirServers) {
  const std::string refusing =
      account_on({send("* OK ready\r\n"), receive("LOGIN"), send("{tag} OK in\r\n"), receive("SELECT"),
                  send("{tag} NO no such mailbox\r\n"), receive("LIST"), send("{tag} OK listed\r\n"),
                  receive("LOGOUT"), send("{tag} OK bye\r\n")});
  const std::string accepting = account_on(
      selected("", {receive("UID STORE"), send("* 7 FETCH (UID 7 FLAGS (\\Seen))\r\n{tag} OK stored\r\n"),
                    receive("LOGOUT"), send("* BYE\r\n{tag} OK bye\r\n")}));
  // A row without a server UID (a placeholder whose move was never sent) is left out.
  const MessageRefs rows = {{refusing, inbox_of(refusing), 3},
                            {accepting, inbox_of(accepting), 0},
                            {accepting, inbox_of(accepting), 7},
                            {accepting, inbox_of(accepting), 8}};
  record_and_ask(rows, kWaitingFlags, "+FLAGS.SILENT (\\Seen)");
  const std::vector<std::string> sent = {R"(LOGIN "u1" "pw")", "SELECT \"INBOX\"",
                                         "UID STORE 7,8 +FLAGS.SILENT (\\Seen)", "LOGOUT"};
  EXPECT_EQ(commands(1, counted("LOGOUT", 1)), sent);
  // The SELECT refused of a folder the server does not list ends that group without a STORE, and tells
  // it on the account.
  EXPECT_EQ(
      commands(0, counted("LOGOUT", 1)),
      (std::vector<std::string>{R"(LOGIN "u0" "pw")", "SELECT \"INBOX\"", R"(LIST "" "INBOX")", "LOGOUT"}));
  EXPECT_EQ(eventually(std::string("error"), [&] { return status_of(refusing).substr(0, 5); }), "error");
}

// While the server refuses the account's password, a read or a star does not send it again: servers that
// count failed sign-ins would shut the address out. Once the account signs in again, the change that
// waited goes first, then the new one, on one session.
TEST_F(MirrorJobsScript, NoJobSignsInWhileTheServerRefusesThePassword) {
  const std::string id = account_on(
      selected("", {receive("UID STORE"), send("{tag} OK stored\r\n"), receive("SELECT"),
                    send("{tag} OK selected\r\n"), receive("UID STORE"), send("{tag} OK stored\r\n"),
                    receive("LOGOUT"), send("* BYE\r\n{tag} OK bye\r\n")}));
  const FolderDto projets = *upsert_folder(state_->db(), id, "Projets", "Projets", "/", "custom", "[]");
  report_account_status(*state_, *app_, id, "reauth_required", "Identifiant ou mot de passe refuse",
                        std::nullopt);
  record_and_ask({{id, inbox_of(id), 3}}, kWaitingFlags, "+FLAGS.SILENT (\\Seen)");
  EXPECT_EQ(
      eventually(std::int64_t{1}, [&] { return get_account(state_->db(), id)->value().changes_waiting; }), 1);
  EXPECT_TRUE(servers_[0]->lines().empty());
  report_account_status(*state_, *app_, id, "connected", std::nullopt, std::nullopt);
  record_and_ask({{id, projets.id, 4}}, kWaitingFlags, "+FLAGS.SILENT (\\Flagged)");
  EXPECT_EQ(commands(0, counted("LOGOUT", 1)),
            (std::vector<std::string>{R"(LOGIN "u0" "pw")", "SELECT \"INBOX\"",
                                      "UID STORE 3 +FLAGS.SILENT (\\Seen)", "SELECT \"Projets\"",
                                      "UID STORE 4 +FLAGS.SILENT (\\Flagged)", "LOGOUT"}));
}

TEST_F(MirrorJobsScript, APermanentDeleteExpungesOnlyItsMessagesAndOnlyWithUidplus) {
  struct Case {
    std::string capabilities;
    std::vector<test::ImapScriptStep> after_select;
    std::vector<std::string> sent;
  };
  const auto bye = std::vector{receive("LOGOUT"), send("{tag} OK bye\r\n")};
  const std::vector<Case> cases = {
      {"UIDPLUS",
       {receive("UID STORE"), send("{tag} OK stored\r\n"), receive("UID EXPUNGE"),
        send("* 2 EXPUNGE\r\n{tag} OK expunged\r\n"), bye[0], bye[1]},
       {"UID STORE 5,2 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 5,2", "LOGOUT"}},
      // Without UIDPLUS a plain EXPUNGE would remove every marked message of the mailbox: nothing is sent.
      {"",
       {receive("UID STORE"), send("{tag} OK stored\r\n"), bye[0], bye[1]},
       {"UID STORE 5,2 +FLAGS.SILENT (\\Deleted)", "LOGOUT"}},
      // A refused flag store: no expunge.
      {"UIDPLUS",
       {receive("UID STORE"), send("{tag} NO read-only\r\n"), bye[0], bye[1]},
       {"UID STORE 5,2 +FLAGS.SILENT (\\Deleted)", "LOGOUT"}},
  };
  for (const Case& c : cases) {
    const std::string account = account_on(selected(c.capabilities, c.after_select));
    const MessageRefs rows = {{account, inbox_of(account), 5}, {account, inbox_of(account), 2}};
    record_and_ask(rows, kWaitingDelete, "");
    auto sent = commands(servers_.size() - 1, counted("LOGOUT", 1));
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.end()), c.sent) << c.capabilities;
  }
}

TEST_F(MirrorJobsScript, ASpecialMoveToTheArchiveCreatesItFirst) {
  const std::string account =
      account_on({send("* OK [CAPABILITY IMAP4rev1 MOVE] ready\r\n"), receive("LOGIN"),
                  send("{tag} OK in\r\n"), receive(""), send("{tag} OK done\r\n"), receive(""),
                  send("{tag} OK done\r\n"), receive(""), send("{tag} OK done\r\n"), receive("STATUS"),
                  send("* STATUS \"Archives 2026\" (UIDNEXT 12)\r\n{tag} OK done\r\n"), receive(""),
                  send("{tag} OK done\r\n"), receive("LOGOUT"), send("{tag} OK bye\r\n")});
  record_and_ask({{account, inbox_of(account), 4}, {account, inbox_of(account), 9}}, "archive",
                 "Archives 2026");
  const std::vector<std::string> sent = {R"(LOGIN "u0" "pw")",
                                         "SELECT \"INBOX\"",
                                         "CREATE \"Archive\"",
                                         "SUBSCRIBE \"Archive\"",
                                         "STATUS \"Archives 2026\" (UIDNEXT)",
                                         "UID MOVE 4,9 \"Archives 2026\"",
                                         "LOGOUT"};
  EXPECT_EQ(commands(0, counted("LOGOUT", 1)), sent);
}

TEST_F(MirrorJobsScript, AMoveToJunkOrTrashCreatesItFirstAndAFailureShowsOnTheAccount) {
  // Junk: the folder may exist only locally; a CREATE refused because it exists changes nothing.
  const std::string junk = account_on(
      selected("MOVE", {receive("CREATE"), send("{tag} NO [ALREADYEXISTS] exists\r\n"), receive("SUBSCRIBE"),
                        send("{tag} OK done\r\n"), receive("STATUS"),
                        send("* STATUS \"Junk\" (UIDNEXT 3)\r\n{tag} OK done\r\n"), receive("UID MOVE"),
                        send("{tag} OK moved\r\n"), receive("LOGOUT"), send("{tag} OK bye\r\n")}));
  record_and_ask({{junk, inbox_of(junk), 4}}, "junk", "Junk");
  EXPECT_EQ(commands(0, counted("LOGOUT", 1)),
            (std::vector<std::string>{R"(LOGIN "u0" "pw")", "SELECT \"INBOX\"", "CREATE \"Junk\"",
                                      "SUBSCRIBE \"Junk\"", "STATUS \"Junk\" (UIDNEXT)",
                                      "UID MOVE 4 \"Junk\"", "LOGOUT"}));
  EXPECT_EQ(status_of(junk), "syncing: ");

  // Trash on a server that refuses both ways: the account says the server does not have the change.
  const std::string trash = account_on(selected(
      "",
      {receive("CREATE"), send("{tag} NO no permission\r\n"), receive("SUBSCRIBE"), send("{tag} NO no\r\n"),
       receive("STATUS"), send("{tag} NO [TRYCREATE] no such mailbox\r\n"), receive("UID MOVE"),
       send("{tag} BAD unknown\r\n"), receive("STATUS"), send("{tag} NO [TRYCREATE] no such mailbox\r\n"),
       receive("UID COPY"), send("{tag} NO [TRYCREATE] no such mailbox\r\n")}));
  record_and_ask({{trash, inbox_of(trash), 4}}, "trash", "Trash");
  // Told with the folders it was to go from and to.
  const std::string expected =
      "error: Modification non appliquee sur le serveur dans « Boite de reception » vers « Trash » : Erreur "
      "IMAP UID COPY "
      ": "
      "refus du serveur (NO) : [TRYCREATE] no such mailbox";
  EXPECT_EQ(eventually(expected, [&] { return status_of(trash); }), expected);
  const auto events = app_->events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const RecordingAppHandle::Event& e) {
    return e.name == "mail:sync-status" && e.payload_json.find(trash) != std::string::npos &&
           e.payload_json.find("Erreur IMAP UID COPY") != std::string::npos;
  }));
}

TEST_F(MirrorJobsScript, AMovedPlaceholderTakesTheUidTheServerReports) {
  struct Case {
    const char* what;
    std::vector<test::ImapScriptStep> after_select;
  };
  const std::vector<Case> cases = {
      // UID MOVE tells it ahead of the expunge, in an untagged OK.
      {"move",
       {receive("STATUS"), send("* STATUS \"Trash\" (UIDNEXT 42)\r\n{tag} OK done\r\n"), receive("UID MOVE"),
        send("* OK [COPYUID 9 5 42] moved\r\n* 1 EXPUNGE\r\n{tag} OK done\r\n"), receive("LOGOUT"),
        send("{tag} OK bye\r\n")}},
      {"copy",
       {receive("STATUS"), send("* STATUS \"Trash\" (UIDNEXT 42)\r\n{tag} OK done\r\n"), receive("UID MOVE"),
        send("{tag} BAD unknown\r\n"), receive("STATUS"),
        send("* STATUS \"Trash\" (UIDNEXT 42)\r\n{tag} OK done\r\n"), receive("UID COPY"),
        send("{tag} OK [COPYUID 9 5 42] copied\r\n"), receive("UID STORE"), send("{tag} OK done\r\n"),
        receive("UID EXPUNGE"), send("{tag} OK done\r\n"), receive("LOGOUT"), send("{tag} OK bye\r\n")}},
  };
  for (const Case& c : cases) {
    const std::string account = account_on(selected("UIDPLUS", c.after_select));
    const std::string trash =
        upsert_folder(state_->db(), account, "Trash", "Corbeille", "/", "trash", "[]")->id;
    ParsedMessage message = test::MessageStore::message(account, inbox_of(account), 5);
    message.message_id_hdr.reset();
    const std::string id = upsert_synced_message(state_->db(), message).value();
    const auto rows =
        move_message_local(state_->db(), {id}, trash, JournalEntry{std::string(kWaitingMove), "Trash"});
    ASSERT_TRUE(rows) << rows.error().message;
    ask_players_to_play(app_, *state_, {account}, options_);
    const auto position = [&] {
      auto row = with_mail_db(state_->db(), [&](core::Connection& connection) {
        return query_row(
            connection, "SELECT uid_validity || ':' || imap_uid FROM messages WHERE id = ?1",
            [](core::RowReader& r) { return r.text(0); }, id);
      });
      return row && *row ? **row : std::string("gone");
    };
    EXPECT_EQ(eventually(std::string("9:42"), position), "9:42") << c.what;
    // The next synchronisation of the trash finds the message where the server put it: one row.
    message.folder_id = trash;
    message.uid_validity = 9;
    message.imap_uid = 42;
    EXPECT_EQ(upsert_synced_message(state_->db(), message).value_or(""), id) << c.what;
  }
}

TEST_F(MirrorJobsScript, AStalledExchangeIsLetGoAtItsLimitAndAtShutdown) {
  const std::string account = account_on(selected("", {receive("UID STORE"), hang()}));
  const MessageRefs rows = {{account, inbox_of(account), 1}};
  options_.connect.limits.inactivity = 60s;
  options_.session_limit = 300ms;
  record_and_ask(rows, kWaitingFlags, "+FLAGS.SILENT (\\Seen)");
  // Let go at its limit, well before any 30 s step limit: the change waits, counted, for the next try.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(eventually(std::int64_t{1},
                       [&] { return get_account(state_->db(), account)->value().changes_waiting; }),
            1);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  options_.session_limit = std::chrono::minutes(5);
  record_and_ask(rows, kWaitingFlags, "+FLAGS.SILENT (\\Seen)");
  EXPECT_TRUE(counted("UID STORE", 2)(commands(0, counted("UID STORE", 2))));
  const auto stopping = std::chrono::steady_clock::now();
  state_.reset();  // joins every task: the stalled exchange must end at once
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
}

}  // namespace
}  // namespace zx::mail
