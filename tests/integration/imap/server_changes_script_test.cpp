// Flag changes and moves against scripted servers: the exact commands each fallback sends.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <numeric>

#include "mail/imap/imap_connect.hpp"
#include "mail/imap/server_changes.hpp"
#include "support/imap_script_server.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::ImapScriptServer;
using test::receive;
using test::send;

std::vector<test::ImapScriptStep> logged_in(std::string_view capabilities,
                                            std::vector<test::ImapScriptStep> then) {
  std::vector<test::ImapScriptStep> script = {
      send(fmt::format("* OK [CAPABILITY IMAP4rev1 {}] ready\r\n", capabilities)), receive("LOGIN"),
      send("{tag} OK logged in\r\n")};
  script.insert(script.end(), then.begin(), then.end());
  return script;
}

class ServerChangesScriptTest : public ::testing::Test {
 protected:
  ServerChangesScriptTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())) {
    options_.ca_file = certs_.ca_file.string();
    options_.limits.inactivity = 2s;
  }

  ImapSession connect(std::vector<test::ImapScriptStep> script) {
    server_ = std::make_unique<ImapScriptServer>(std::move(script), &certs_, true);
    auto session = imap_connect("localhost", server_->port(), core::ConnectionSecurity::ImplicitTls,
                                PasswordLogin{"me", core::SecretString("pw")}, options_);
    EXPECT_TRUE(session) << (session ? "" : session.error().message);
    return std::move(*session);
  }

  AccountDto account() const {
    AccountDto a;
    a.imap_host = "localhost";
    a.imap_port = server_ ? server_->port() : 1;
    a.imap_security = "implicit_tls";
    return a;
  }

  // The lines the client sent after logging in, without their tags.
  std::vector<std::string> commands() const {
    EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
    return server_->commands_after_login();
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  ImapConnectOptions options_;
  std::unique_ptr<ImapScriptServer> server_;
};

TEST_F(ServerChangesScriptTest, MoveFallsBackToCopyAndExpungesOnlyWithUidplus) {
  const std::vector<std::uint32_t> uids = {5, 5, 2};
  {
    auto session = connect(
        logged_in("UIDPLUS", {receive("UID MOVE"), send("{tag} BAD unknown\r\n"), receive("UID COPY"),
                              send("{tag} OK done\r\n"), receive("UID STORE"), send("{tag} OK done\r\n"),
                              receive("UID EXPUNGE"), send("{tag} OK done\r\n")}));
    EXPECT_TRUE(move_uids(session, uids, "Tr\"ash"));
    const std::vector<std::string> sent = {R"(UID MOVE 5,5,2 "Tr\"ash")", R"(UID COPY 5,5,2 "Tr\"ash")",
                                           R"(UID STORE 5,5,2 +FLAGS.SILENT (\Deleted))",
                                           "UID EXPUNGE 5,5,2"};
    EXPECT_EQ(commands(), sent);
  }
  {
    // Without UIDPLUS the copies stay marked: no expunge of any kind.
    auto session =
        connect(logged_in("", {receive("UID MOVE"), send("{tag} NO no move\r\n"), receive("UID COPY"),
                               send("{tag} OK done\r\n"), receive("UID STORE"), send("{tag} OK done\r\n"),
                               receive("NOOP"), send("{tag} OK\r\n")}));
    EXPECT_TRUE(move_uids(session, uids, "Trash"));
    EXPECT_TRUE(session.noop(1s));
    const std::vector<std::string> sent = {R"(UID MOVE 5,5,2 "Trash")", R"(UID COPY 5,5,2 "Trash")",
                                           R"(UID STORE 5,5,2 +FLAGS.SILENT (\Deleted))", "NOOP"};
    EXPECT_EQ(commands(), sent);
  }
}

TEST_F(ServerChangesScriptTest, RefusalsAreFailures) {
  const std::vector<std::uint32_t> uids = {7};
  {
    auto session =
        connect(logged_in("UIDPLUS", {receive("UID MOVE"), send("{tag} NO no\r\n"), receive("UID COPY"),
                                      send("{tag} NO [TRYCREATE] no such mailbox\r\n")}));
    EXPECT_EQ(move_uids(session, uids, "Nulle part").error(),
              "Erreur IMAP UID COPY : refus du serveur (NO) : [TRYCREATE] no such mailbox");
  }
  {
    auto session = connect(logged_in("", {receive("UID STORE"), send("{tag} NO read-only\r\n")}));
    EXPECT_EQ(store_flags(session, uids, kFlagSeen).error(),
              "Erreur IMAP UID STORE : refus du serveur (NO) : read-only");
  }
  {
    // A target that cannot be written is refused before it is sent, and the copy fails with it.
    auto session = connect(logged_in("", {}));
    EXPECT_EQ(move_uids(session, uids, "a\nb").error(),
              "Erreur IMAP UID COPY : argument refuse : caractere interdit : '\\n'");
  }
}

// A move whose connection goes (cut, or no answer within the limit) is told as the command that went
// unanswered, and no copy is tried on the closed session.
TEST_F(ServerChangesScriptTest, AMoveWhoseConnectionGoesNamesTheMove) {
  struct Case {
    const char* name;
    test::ImapScriptStep fault;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"cut", test::close_connection(), "Erreur IMAP UID MOVE : connexion fermee par le serveur"},
      {"unanswered", test::hang(), "Delai depasse sur UID MOVE IMAP."},
  };
  const std::vector<std::uint32_t> uids = {7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = connect(logged_in("UIDPLUS", {receive("UID MOVE"), c.fault}));
    const MoveOutcome moved = move_uids(session, uids, "Archives");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), c.told);
    EXPECT_EQ(commands(), std::vector<std::string>{R"(UID MOVE 7 "Archives")"});
  }
}

TEST_F(ServerChangesScriptTest, EmptyListsSendNothingAndLongListsAreSplit) {
  auto session = connect(logged_in("", {receive("UID STORE"), send("{tag} OK\r\n"), receive("UID STORE"),
                                        send("{tag} OK\r\n"), receive("NOOP"), send("{tag} OK\r\n")}));
  EXPECT_TRUE(store_flags(session, {}, kFlagSeen));
  EXPECT_TRUE(move_uids(session, {}, "Trash"));
  std::vector<std::uint32_t> many(2000);
  std::iota(many.begin(), many.end(), 100000);  // 2,000 six-digit UIDs: 13,999 bytes of set
  EXPECT_TRUE(store_flags(session, many, kFlagStarred));
  EXPECT_TRUE(session.noop(1s));
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_LE(sent[0].size(), kMaxUidSetBytes + 40);
  EXPECT_EQ(sent[0].substr(0, 17), "UID STORE 100000,");
  EXPECT_TRUE(sent[1].ends_with("101999 +FLAGS.SILENT (\\Flagged)"));
  EXPECT_TRUE(
      select_and_move(account(), PasswordLogin{"me", core::SecretString("pw")}, "INBOX", "Trash", {}));
}

TEST_F(ServerChangesScriptTest, SelectAndMoveReportsAnUnknownSourceWithoutLogout) {
  connect(logged_in("", {}));  // starts the server; the session is dropped at once
  server_ = std::make_unique<ImapScriptServer>(
      logged_in("", {receive("SELECT"), send("{tag} NO Mailbox doesn't exist: Ailleurs\r\n")}), &certs_,
      true);
  const std::vector<std::uint32_t> uids = {3};
  EXPECT_EQ(select_and_move(account(), PasswordLogin{"me", core::SecretString("pw")}, "Ailleurs", "Trash",
                            uids, options_)
                .error(),
            "SELECT Ailleurs echoue : refus du serveur (NO) : Mailbox doesn't exist: Ailleurs");
  EXPECT_EQ(commands(), std::vector<std::string>{R"(SELECT "Ailleurs")"});
  AccountDto bad = account();
  bad.imap_security = "none";
  EXPECT_EQ(
      select_and_move(bad, PasswordLogin{"me", core::SecretString("pw")}, "INBOX", "Trash", uids).error(),
      "Securite IMAP invalide");
}

}  // namespace
}  // namespace zx::mail
