// The session's commands against scripted servers: what they send, what they read back, and how a
// time-out or a stop ends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "mail/imap/imap_connect.hpp"
#include "support/eventually.hpp"
#include "support/imap_script_server.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::hang;
using test::receive;
using test::receive_any;
using test::send;
using test::stall;
using test::trickle;

class ImapSessionScriptTest : public ::testing::Test {
 protected:
  ImapSessionScriptTest() : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())) {}

  // A logged-in session on a server that then plays `commands`.
  ImapSession session(std::vector<test::ImapScriptStep> commands, milliseconds inactivity = 5s,
                      std::stop_token stop = {}) {
    std::vector<test::ImapScriptStep> script{send("* OK ready\r\n"), receive("LOGIN"),
                                             send("{tag} OK in\r\n")};
    script.insert(script.end(), commands.begin(), commands.end());
    server_ = std::make_unique<test::ImapScriptServer>(std::move(script), &certs_, true);
    ImapConnectOptions options;
    options.ca_file = certs_.ca_file.string();
    options.limits.inactivity = inactivity;
    options.stop = std::move(stop);
    auto connected = imap_connect("localhost", server_->port(), core::ConnectionSecurity::ImplicitTls,
                                  PasswordLogin{"me", core::SecretString("pw")}, options);
    if (!connected) throw std::runtime_error(connected.error().message);
    return std::move(*connected);
  }

  // The lines after the login.
  std::vector<std::string> commands_sent() const {
    auto lines = server_->lines();
    return {lines.begin() + 1, lines.end()};
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  std::unique_ptr<test::ImapScriptServer> server_;
};

TEST_F(ImapSessionScriptTest, SelectQuotesTheNameAndReadsTheMailboxState) {
  auto imap = session(
      {receive("SELECT \"Dossier \\\"A\\\\B\\\"\""),
       send("* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 42] UIDs valid\r\n"
            "* OK [UIDNEXT 7] next\r\n* OK [HIGHESTMODSEQ 99] modseq\r\n{tag} OK [READ-WRITE] done\r\n")});
  const auto selected = imap.select("Dossier \"A\\B\"", 2s);
  ASSERT_TRUE(selected) << selected.error().text;
  EXPECT_EQ(selected->exists, 3u);
  EXPECT_EQ(selected->uid_validity, 42u);
  EXPECT_EQ(selected->uid_next, 7u);
  EXPECT_EQ(selected->highest_modseq, 99u);
  EXPECT_TRUE(server_->mismatches().empty()) << server_->mismatches()[0];
}

TEST_F(ImapSessionScriptTest, RefusedSelectLeavesTheSessionUsable) {
  auto imap = session({receive("SELECT"), send("{tag} NO [NONEXISTENT] Mailbox doesn't exist: Nope\r\n"),
                       receive("NOOP"), send("{tag} OK done\r\n")});
  const auto selected = imap.select("Nope", 2s);
  ASSERT_FALSE(selected);
  EXPECT_EQ(selected.error().text, "refus du serveur (NO) : [NONEXISTENT] Mailbox doesn't exist: Nope");
  EXPECT_TRUE(imap.noop(2s));
}

TEST_F(ImapSessionScriptTest, ATimedOutCommandClosesTheSessionForGood) {
  auto imap = session({receive("NOOP"), hang()});
  const auto noop = imap.noop(200ms);
  ASSERT_FALSE(noop);
  EXPECT_TRUE(noop.error().timed_out());
  EXPECT_FALSE(imap.usable());
  const auto later = imap.select("INBOX", 2s);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text, "session fermee apres une erreur precedente : delai depasse");
  EXPECT_EQ(commands_sent(), std::vector<std::string>{"A0002 NOOP"});
}

// A server that says BYE and hangs up in the middle of the session is told in its words, cut and
// cleaned as a refusal's are, by the command it cut and by every command refused after it.
TEST_F(ImapSessionScriptTest, AByeBeforeTheConnectionEndsIsToldInTheServersWords) {
  auto imap = session({receive("NOOP"),
                       send("* BYE [UNAVAILABLE] Arret \a\x1b[0m\xff" + std::string(2000, 'x') + "\r\n"),
                       test::close_connection()});
  const std::string words = "[UNAVAILABLE] Arret ??[0m?" + std::string(174, 'x') + "...";
  const auto noop = imap.noop(5s);
  ASSERT_FALSE(noop);
  EXPECT_EQ(noop.error().kind, ImapFault::Kind::ConnectionLost);
  EXPECT_EQ(noop.error().text, "connexion fermee par le serveur : " + words);
  const auto later = imap.select("INBOX", 2s);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text,
            "session fermee apres une erreur precedente : connexion fermee par le serveur : " + words);
}

// A completion for a command this connection never sent, or for one already completed (the login
// here), ends the command at once and closes the session; one for a command issued and given up is
// passed over.
TEST_F(ImapSessionScriptTest, ACompletionForACommandNeverSentOrCompletedEndsTheCommandAtOnce) {
  struct Case {
    const char* name;
    std::string answer;  // to NOOP, the connection's second command (third after one given up)
    bool give_up_first;
    std::string error;  // how the text starts; empty: the NOOP ends well
  };
  const std::vector<Case> cases = {
      {"the next tag", "A0003 OK done\r\n", false, "reponse du serveur a une commande jamais envoyee : "},
      {"a tag of another form", "* 1 EXISTS\r\nZ9 OK done\r\n", false,
       "reponse du serveur a une commande jamais envoyee : "},
      {"the tag of the completed login", "A0001 OK late\r\n{tag} OK done\r\n", false,
       "reponse du serveur a une commande deja terminee : A0001 OK late"},
      {"the tag of a command given up, then its own", "A0002 OK late\r\n{tag} OK done\r\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::ImapScriptStep> script = {receive("NOOP"), send(c.answer), test::hang()};
    if (c.give_up_first) script.insert(script.begin(), receive("NOOP"));
    auto imap = session(std::move(script), 30s);
    if (c.give_up_first) {
      ASSERT_TRUE(imap.issue(*ImapCommandWriter("NOOP").finish(), 2s));
    }
    const auto started = std::chrono::steady_clock::now();
    const auto noop = imap.noop(30s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(noop.has_value(), c.error.empty());
    EXPECT_EQ(imap.usable(), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(noop.error().kind, ImapFault::Kind::Protocol);
      EXPECT_TRUE(noop.error().text.starts_with(c.error)) << noop.error().text;
    }
  }
}

TEST_F(ImapSessionScriptTest, IssuedCommandsIgnoreTheCompletionStatusButNotASilentServer) {
  auto imap = session({receive("UID STORE 7,3,12 +FLAGS.SILENT (\\Seen)"), send("{tag} NO read-only\r\n"),
                       receive("UID EXPUNGE 7"), hang()},
                      1s);
  auto store = imap.issue_uid_store("7,3,12", "+FLAGS.SILENT (\\Seen)", 2s);
  ASSERT_TRUE(store);
  EXPECT_TRUE(imap.finish(std::move(*store)));
  auto expunge = imap.issue_uid_expunge("7", 2s);
  ASSERT_TRUE(expunge);
  const auto read = imap.finish(std::move(*expunge));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().timed_out());
  EXPECT_TRUE(server_->mismatches().empty()) << server_->mismatches()[0];
}

TEST_F(ImapSessionScriptTest, ArgumentsWithLineBreaksAreRefusedBeforeSending) {
  auto imap = session({receive("NOOP"), send("{tag} OK done\r\n")});
  EXPECT_EQ(imap.create("a\nb", 2s).error().text, "argument refuse : caractere interdit : '\\n'");
  EXPECT_EQ(imap.uid_move("1 2", "Archive", 2s).error().text, "argument refuse : caractere interdit : ' '");
  EXPECT_TRUE(imap.noop(2s));
  EXPECT_EQ(commands_sent(), std::vector<std::string>{"A0002 NOOP"});
}

TEST_F(ImapSessionScriptTest, AppendSendsItsLiteralAfterTheContinuation) {
  auto imap = session({receive("APPEND \"Sent\" (\\Seen) {5}"), send("+ go ahead\r\n"), receive_any(),
                       send("{tag} OK [APPENDUID 9 41] done\r\n"), receive("APPEND \"Gone\" {5}"),
                       send("{tag} NO [TRYCREATE] no such mailbox\r\n")});
  const auto appended = imap.append("Sent", "(\\Seen)", "hello", 2s);
  ASSERT_TRUE(appended) << appended.error().text;
  EXPECT_EQ(*appended, (ImapAppendUid{9, 41}));
  EXPECT_EQ(commands_sent()[1], "hello");
  const auto refused = imap.append("Gone", "", "hello", 2s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "le serveur a refuse d'ajouter le message : [TRYCREATE] no such mailbox");
  EXPECT_TRUE(imap.usable());
}

// One IDLE round as the server plays it, `reports` sent while idling.
std::vector<test::ImapScriptStep> idle_round_script(std::string reports = {}) {
  return {receive("IDLE"), send("+ idling\r\n" + reports), receive("DONE"),
          send("{tag} OK Idle completed.\r\n")};
}

// IDLE, the wait, DONE: the wait's answer.
std::expected<bool, ImapFault> idle_round(ImapSession& imap, milliseconds wait, std::stop_token stop = {}) {
  if (auto started = imap.idle_start(2s); !started) return std::unexpected(started.error());
  const auto news = imap.idle_wait(wait, std::move(stop));
  if (auto done = imap.idle_done(2s); !done) return std::unexpected(done.error());
  return news;
}

TEST_F(ImapSessionScriptTest, IdleEndsOnNewDataButNotOnKeepAlives) {
  auto imap = session(idle_round_script("* OK Still here\r\n* 4 EXISTS\r\n"));
  EXPECT_EQ(idle_round(imap, 5s), true);
}

TEST_F(ImapSessionScriptTest, IdleWaitEndsOnTheStopSignalOrItsTimeAndDoneStillWorks) {
  auto script = idle_round_script();
  const auto second = idle_round_script();
  script.insert(script.end(), second.begin(), second.end());
  // The IDLE wait outlasts the inactivity limit of replies.
  auto imap = session(script, 1s);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(idle_round(imap, 30s, stop.get_token()), false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(idle_round(imap, 1500ms), false);
}

std::expected<void, ImapFault> outcome_of(const auto& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// How many lines the server reads before its script's wait: the login and each command it receives.
std::size_t lines_before_the_wait(const std::vector<test::ImapScriptStep>& script) {
  return 1 + static_cast<std::size_t>(std::ranges::count(script, test::ImapScriptStep::Kind::Receive,
                                                         &test::ImapScriptStep::kind));
}

// The stop given at connection ends every wait of the session within a second, whatever the server
// does meanwhile, and the session is closed for good. The stop comes once the session waits: the
// server has read the commands it expects, and a little more time went by. On a busy machine the
// session may take seconds to get there (an 8 MiB message is copied before its APPEND is sent), and
// what is measured is the stop, not that.
TEST_F(ImapSessionScriptTest, TheStopEndsEveryWaitOfTheSession) {
  using Action = std::function<std::expected<void, ImapFault>(ImapSession&)>;
  struct Case {
    const char* name;
    std::vector<test::ImapScriptStep> script;
    Action action;
  };
  const std::vector<Case> cases = {
      {"a completion of a command given up, then silence",
       {receive("NOOP"), receive("LIST"), send("* LIST () \"/\" INBOX\r\nA0002 OK done\r\n"), hang()},
       [](ImapSession& imap) -> std::expected<void, ImapFault> {
         if (auto given_up = imap.issue(*ImapCommandWriter("NOOP").finish(), 2s); !given_up)
           return std::unexpected(given_up.error());
         auto pending = imap.issue_list("", "*", 2s);
         if (!pending) return std::unexpected(pending.error());
         return outcome_of(imap.read_list(std::move(*pending)));
       }},
      {"a body sent a byte a millisecond",
       {receive("UID FETCH"), send("* 1 FETCH (UID 7 BODY[] {20000}\r\n"), trickle(std::string(20000, 'x'))},
       [](ImapSession& imap) -> std::expected<void, ImapFault> {
         auto pending = imap.issue_uid_fetch("7", "(UID BODY.PEEK[])", 2s);
         if (!pending) return std::unexpected(pending.error());
         return outcome_of(imap.read_fetches(std::move(*pending)));
       }},
      {"no answer", {receive("NOOP"), hang()}, [](ImapSession& imap) { return imap.noop(30s); }},
      {"a literal never invited",
       {receive("APPEND"), hang()},
       [](ImapSession& imap) { return outcome_of(imap.append("Sent", "", "hello", 30s)); }},
      {"a literal the server does not read",
       {receive("APPEND"), send("+ go ahead\r\n"), stall()},
       [](ImapSession& imap) { return outcome_of(imap.append("Sent", "", std::string(8 << 20, 'x'), 30s)); }},
      {"IDLE, then DONE unanswered",
       {receive("IDLE"), send("+ idling\r\n"), hang()},
       [](ImapSession& imap) -> std::expected<void, ImapFault> {
         if (auto started = imap.idle_start(2s); !started) return started;
         if (auto news = imap.idle_wait(30s, {}); !news || *news)
           return std::unexpected(ImapFault::io("IDLE wait did not end quietly"));
         return imap.idle_done(30s);
       }},
  };
  for (const Case& c : cases) {
    std::stop_source stop;
    auto imap = session(c.script, 5s, stop.get_token());
    std::chrono::steady_clock::time_point stopped_at;
    std::jthread stopper([&] {
      const std::size_t read = lines_before_the_wait(c.script);
      EXPECT_EQ(test::eventually(
                    read, [&] { return server_->lines().size(); }, 60s),
                read)
          << c.name;
      std::this_thread::sleep_for(300ms);
      stopped_at = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    const auto outcome = c.action(imap);
    const auto ended_at = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_LT(ended_at - stopped_at, 1s) << c.name;
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().kind, ImapFault::Kind::Stopped) << c.name << ": " << outcome.error().text;
    EXPECT_FALSE(imap.usable()) << c.name;
  }
}

TEST_F(ImapSessionScriptTest, RefusedIdleIsAFailure) {
  auto imap = session({receive("IDLE"), send("{tag} BAD Unknown command\r\n")});
  const auto started = imap.idle_start(2s);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, "commande rejetee par le serveur (BAD) : Unknown command");
}

}  // namespace
}  // namespace zx::mail
