// Flag changes and moves against scripted servers: the exact commands each fallback sends.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>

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

// Builds a complete script by putting a greeting and an accepted LOGIN in front of `then`, so a
// test lists just what follows the login. `capabilities` lands in the greeting after IMAP4rev1;
// passing "" announces neither MOVE nor UIDPLUS, which decides the fallback a move takes.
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
  // The certificates are written under dir_, which must therefore exist first; the member order
  // below guarantees that. The inactivity limit of 2 s bounds how long the scripts that hang can
  // hold a test.
  ServerChangesScriptTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())) {
    options_.ca_file = certs_.ca_file.string();
    options_.limits.inactivity = 2s;
  }

  // Starts a server with this script, replacing any earlier one, and returns a logged-in session.
  // The server stays in the fixture, so commands() and account() refer to the latest one; a
  // session on an earlier server should have ended by then, hence the nested blocks in the tests.
  ImapSession connect(std::vector<test::ImapScriptStep> script) {
    server_ = std::make_unique<ImapScriptServer>(std::move(script), &certs_, true);
    auto session = imap_connect("localhost", server_->port(), core::ConnectionSecurity::ImplicitTls,
                                PasswordLogin{"me", core::SecretString("pw")}, options_);
    EXPECT_TRUE(session) << (session ? "" : session.error().message);
    return std::move(*session);
  }

  // Reads the port at the time of the call, so it must be called after the server it should name
  // has been started.
  AccountDto account() const {
    AccountDto a;
    a.imap_host = "localhost";
    a.imap_port = server_ ? server_->port() : 1;
    a.imap_security = "implicit_tls";
    return a;
  }

  // The lines the client sent after logging in, without their tags.
  std::vector<std::string> commands() const {
    // Checks the script first, so that a client which strayed from it is reported as such and not
    // merely as a differing list.
    EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
    return server_->commands_after_login();
  }

  // The order matters: certs_ is built from dir_.path(), and server_, which is given the address
  // of certs_, is declared last and so destroyed first.
  test::TempDir dir_;
  test::TestCertificates certs_;
  ImapConnectOptions options_;
  std::unique_ptr<ImapScriptServer> server_;
};

TEST_F(ServerChangesScriptTest, MoveFallsBackToCopyAndExpungesOnlyWithUidplus) {
  // The repeated UID and the descending order are deliberate: the set must reach the server as
  // "5,5,2" in each command, neither sorted nor merged.
  const std::vector<std::uint32_t> uids = {5, 5, 2};
  {
    auto session = connect(
        logged_in("UIDPLUS", {receive("UID MOVE"), send("{tag} BAD unknown\r\n"), receive("UID COPY"),
                              send("{tag} OK done\r\n"), receive("UID STORE"), send("{tag} OK done\r\n"),
                              receive("UID EXPUNGE"), send("{tag} OK done\r\n")}));
    // The quote in the name must come out escaped, as "Tr\"ash", in both the move and the copy.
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
    // The move still counts as done although the originals are merely marked.
    EXPECT_TRUE(move_uids(session, uids, "Trash"));
    // The NOOP closes the exchange: a stray expunge sent after the STORE would show up before it
    // in the list.
    EXPECT_TRUE(session.noop(1s));
    const std::vector<std::string> sent = {R"(UID MOVE 5,5,2 "Trash")", R"(UID COPY 5,5,2 "Trash")",
                                           R"(UID STORE 5,5,2 +FLAGS.SILENT (\Deleted))", "NOOP"};
    EXPECT_EQ(commands(), sent);
  }
}

TEST_F(ServerChangesScriptTest, RefusalsAreFailures) {
  const std::vector<std::uint32_t> uids = {7};
  {
    // MOVE is not offered here, so its NO leads to a copy, and the error then names UID COPY, the
    // command that failed last. The server's bracketed code is kept in the text.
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
    // A target that cannot be written is refused before anything is sent, for good: a copy to it would be
    // refused alike.
    auto session = connect(logged_in("", {}));
    // A raw line break would end the command line early, so the name is refused while the command
    // is being built. The error shows it as a backslash and an n, not as a break.
    EXPECT_EQ(move_uids(session, uids, "a\nb").error(),
              "Erreur IMAP UID MOVE : argument refuse : caractere interdit : '\\n'");
  }
}

// A move whose connection goes (cut, or no answer within the limit) is told as the command that went
// unanswered, and no copy is tried on the closed session.
TEST_F(ServerChangesScriptTest, AMoveWhoseConnectionGoesNamesTheMove) {
  struct Case {
    const char* name;
    // Played right after UID MOVE has been received, in place of an answer.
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
    // The server offers UIDPLUS but not MOVE, so a plain refusal would have led to a copy; the
    // lost connection alone accounts for there being none.
    auto session = connect(logged_in("UIDPLUS", {receive("UID MOVE"), c.fault}));
    const MoveOutcome moved = move_uids(session, uids, "Archives");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), c.told);
    // A single command in the list shows that no UID COPY followed.
    EXPECT_EQ(commands(), std::vector<std::string>{R"(UID MOVE 7 "Archives")"});
  }
}

// A UID MOVE that did not end OK, read once: a server that does not know MOVE (BAD, or a refusal from one
// that does not offer it) is moved to by a copy; a NO from one that offers MOVE is its word on the move,
// and no copy is made, whatever the code says.
TEST_F(ServerChangesScriptTest, OnlyAServerThatDoesNotKnowMoveIsMovedToByACopy) {
  // `copies` selects which half of the checks applies; `outcome_unknown` is compared just for the
  // cases that do not copy.
  struct Case {
    const char* name;
    std::string capabilities;
    std::string answer;  // to UID MOVE
    bool copies;
    bool outcome_unknown;  // when it does not copy
  };
  // BAD leads to a copy even when MOVE is offered. A NO with UNAVAILABLE or INUSE stops the move
  // with its outcome unknown, and the INUSE case shows this comes before the question of whether
  // MOVE is offered. For the other refusals, the offer of MOVE decides.
  const std::vector<Case> cases = {
      {"refused for good by a server with MOVE", "MOVE UIDPLUS", "NO [NOPERM] Permission denied", false,
       false},
      {"refused without a code by a server with MOVE", "MOVE", "NO Mailbox is read-only", false, false},
      {"refused for a while by a server with MOVE", "MOVE UIDPLUS", "NO [UNAVAILABLE] Try later", false,
       true},
      {"refused for a while by a server without MOVE", "UIDPLUS", "NO [INUSE] Mailbox in use", false, true},
      {"not known to a server with MOVE", "MOVE UIDPLUS", "BAD Unknown command", true, false},
      {"refused by a server without MOVE", "UIDPLUS", "NO Unknown command", true, false},
  };
  const std::vector<std::uint32_t> uids = {4, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::ImapScriptStep> steps = {receive("UID MOVE"), send("{tag} " + c.answer + "\r\n")};
    std::vector<std::string> sent = {R"(UID MOVE 4,9 "Archives")"};
    if (c.copies) {
      // COPYUID gives the target's UIDVALIDITY, the source UIDs and the new UIDs, paired in order:
      // with "7 4,9 30:31", 4 became 30 and 9 became 31.
      steps.insert(steps.end(), {receive("UID COPY"), send("{tag} OK [COPYUID 7 4,9 30:31] done\r\n"),
                                 receive("UID STORE"), send("{tag} OK done\r\n"), receive("UID EXPUNGE"),
                                 send("{tag} OK done\r\n")});
      sent.insert(sent.end(), {R"(UID COPY 4,9 "Archives")", R"(UID STORE 4,9 +FLAGS.SILENT (\Deleted))",
                               "UID EXPUNGE 4,9"});
    }
    // Added to both kinds of script: it shows that the session still works after a refusal and
    // that nothing else was sent before it.
    steps.insert(steps.end(), {receive("NOOP"), send("{tag} OK\r\n")});
    sent.push_back("NOOP");
    auto session = connect(logged_in(c.capabilities, steps));
    const MovedInParts moved = move_uids_or_why(session, uids, "Archives");
    EXPECT_TRUE(session.noop(1s));
    EXPECT_EQ(commands(), sent);
    if (c.copies) {
      // The streamed text is evaluated only when the check fails, that is when a failure is
      // present to read.
      EXPECT_FALSE(moved.failure) << moved.failure->text;
      EXPECT_EQ(moved.taken, 2u);
      EXPECT_EQ(moved.moved, (CopiedUids{7, {{4, 30}, {9, 31}}}));
      continue;
    }
    // ASSERT rather than EXPECT, since the lines below dereference the failure.
    ASSERT_TRUE(moved.failure);
    EXPECT_EQ(moved.taken, 0u);
    // substr(3) drops the leading "NO ", which the message already gives as "(NO)": "NO Mailbox is
    // read-only" ends as "Mailbox is read-only".
    EXPECT_EQ(moved.failure->text, "Erreur IMAP UID MOVE : refus du serveur (NO) : " + c.answer.substr(3));
    EXPECT_EQ(moved.failure->outcome_unknown, c.outcome_unknown);
    // Command stands for the UID MOVE itself, as opposed to the Copy, MarkDeleted and Expunge
    // steps of the fallback.
    EXPECT_EQ(moved.failure->step, ChangeStep::Command);
  }
}

// A move by copy that failed part-way tells the step it failed on, whether that step's outcome is known,
// and for the set that failed how many UIDs it held and where their copies went when they were made.
TEST_F(ServerChangesScriptTest, AMoveByCopyTellsTheStepItFailedOn) {
  struct Case {
    const char* name;
    // Begins at UID COPY; the loop puts the refused UID MOVE in front.
    std::vector<test::ImapScriptStep> after_move;  // UID MOVE answered BAD first
    ChangeStep step;
    bool outcome_unknown;
    CopiedUids copied;
  };
  const auto copy_ok = [] {
    return std::vector<test::ImapScriptStep>{receive("UID COPY"),
                                             send("{tag} OK [COPYUID 7 4,9 30:31] done\r\n")};
  };
  // Joins two scripts. `first` is taken by value, so shared pieces such as `stored` are left
  // unchanged and can be used in several cases.
  const auto then = [](std::vector<test::ImapScriptStep> first, std::vector<test::ImapScriptStep> rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  const std::vector<test::ImapScriptStep> stored = {receive("UID STORE"), send("{tag} OK done\r\n")};
  const CopiedUids copies{7, {{4, 30}, {9, 31}}};
  // The cases follow the order copy, mark, expunge. A failed copy leaves `copied` empty; from the
  // mark on, the copies exist and must be reported. A lasting refusal (OVERQUOTA, NOPERM) has a
  // known outcome, while UNAVAILABLE, a cut or a missing answer leaves it unknown.
  const std::vector<Case> cases = {
      {"copy refused",
       {receive("UID COPY"), send("{tag} NO [OVERQUOTA] Quota exceeded\r\n")},
       ChangeStep::Copy,
       false,
       {}},
      {"copy unanswered", {receive("UID COPY"), test::hang()}, ChangeStep::Copy, true, {}},
      {"mark refused",
       then(copy_ok(), {receive("UID STORE"), send("{tag} NO [NOPERM] Permission denied\r\n")}),
       ChangeStep::MarkDeleted, false, copies},
      {"mark refused for a while",
       then(copy_ok(), {receive("UID STORE"), send("{tag} NO [UNAVAILABLE] Try later\r\n")}),
       ChangeStep::MarkDeleted, true, copies},
      {"mark cut", then(copy_ok(), {receive("UID STORE"), test::close_connection()}), ChangeStep::MarkDeleted,
       true, copies},
      {"expunge refused",
       then(then(copy_ok(), stored),
            {receive("UID EXPUNGE"), send("{tag} NO [NOPERM] Permission denied\r\n")}),
       ChangeStep::Expunge, false, copies},
      {"expunge unanswered", then(then(copy_ok(), stored), {receive("UID EXPUNGE"), test::hang()}),
       ChangeStep::Expunge, true, copies},
  };
  const std::vector<std::uint32_t> uids = {4, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = connect(
        logged_in("UIDPLUS", then({receive("UID MOVE"), send("{tag} BAD unknown\r\n")}, c.after_move)));
    const MovedInParts moved = move_uids_or_why(session, uids, "Archives");
    ASSERT_TRUE(moved.failure);
    EXPECT_EQ(moved.failure->step, c.step) << moved.failure->text;
    EXPECT_EQ(moved.failure->outcome_unknown, c.outcome_unknown) << moved.failure->text;
    // Nothing counts as taken even when the copies were made, because a set is taken only once its
    // last step succeeds; its two UIDs appear in in_failed_set instead.
    EXPECT_EQ(moved.taken, 0u);
    EXPECT_EQ(moved.in_failed_set, 2u);
    EXPECT_EQ(moved.copied, c.copied);
    EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
  }
}

// Sets taken before the one that failed stay taken, and only the failed set's UIDs may have been copied.
TEST_F(ServerChangesScriptTest, AMoveByCopyThatFailsOnItsSecondSetKeepsTheFirstTaken) {
  std::vector<std::uint32_t> many(2000);
  std::iota(many.begin(), many.end(), 100000);  // two sets
  // Splits the UIDs with the same function the expected counts rest on, so the test does not fix
  // the size of a set itself.
  const std::vector<std::string> sets = uid_set_chunks(many);
  ASSERT_EQ(sets.size(), 2u);
  // A set of n UIDs written one by one holds n - 1 commas: "100000,100001" has one comma and two
  // UIDs.
  const std::size_t first = static_cast<std::size_t>(std::count(sets[0].begin(), sets[0].end(), ',')) + 1;
  std::vector<test::ImapScriptStep> script;
  // UID MOVE is expected again for the second set, although the first was answered BAD. Without
  // UIDPLUS the STORE is the last step of a set, so the second set fails there with its copy
  // already made.
  for (int set = 0; set < 2; ++set)
    script.insert(script.end(), {receive("UID MOVE"), send("{tag} BAD unknown\r\n"), receive("UID COPY"),
                                 send("{tag} OK done\r\n"), receive("UID STORE"),
                                 send(set == 0 ? "{tag} OK done\r\n" : "{tag} NO [NOPERM] denied\r\n")});
  auto session = connect(logged_in("", script));
  const MovedInParts moved = move_uids_or_why(session, many, "Archives");
  ASSERT_TRUE(moved.failure);
  EXPECT_EQ(moved.failure->step, ChangeStep::MarkDeleted);
  EXPECT_EQ(moved.taken, first);
  // The two counts add up to the whole list: what was not taken belongs to the failed set.
  EXPECT_EQ(moved.in_failed_set, many.size() - first);
  EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
}

// The UID EXPUNGE of a permanent deletion, its answer read like any other; without UIDPLUS nothing is sent
// (a plain EXPUNGE would take other clients' marked messages too) and it is done.
TEST_F(ServerChangesScriptTest, AnExpungeTellsItsOutcome) {
  struct Case {
    const char* name;
    std::string capabilities;
    std::vector<test::ImapScriptStep> answer;
    std::optional<bool> outcome_unknown;  // none: done
  };
  // The done case sends an untagged EXPUNGE line before the tagged OK, which must not be mistaken
  // for the answer. The last script starts at NOOP, so a UID EXPUNGE sent without UIDPLUS would
  // not fit it.
  const std::vector<Case> cases = {
      {"done",
       "UIDPLUS",
       {receive("UID EXPUNGE 3,8"), send("* 1 EXPUNGE\r\n{tag} OK done\r\n")},
       std::nullopt},
      {"refused", "UIDPLUS", {receive("UID EXPUNGE 3,8"), send("{tag} NO [NOPERM] denied\r\n")}, false},
      {"refused for a while",
       "UIDPLUS",
       {receive("UID EXPUNGE 3,8"), send("{tag} NO [INUSE] busy\r\n")},
       true},
      {"cut", "UIDPLUS", {receive("UID EXPUNGE 3,8"), test::close_connection()}, true},
      {"without UIDPLUS", "MOVE", {receive("NOOP"), send("{tag} OK\r\n")}, std::nullopt},
  };
  const std::vector<std::uint32_t> uids = {3, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = connect(logged_in(c.capabilities, c.answer));
    const auto expunged = expunge_or_why(session, uids);
    // Tests whether a value is present, not whether it is false: the "refused" case holds false
    // and goes on to the checks below.
    if (!c.outcome_unknown) {
      EXPECT_TRUE(expunged) << expunged.error().text;
      // "MOVE" marks the one case without UIDPLUS, where the NOOP must be the first command the
      // server sees.
      if (c.capabilities == "MOVE") {
        EXPECT_TRUE(session.noop(1s));
        EXPECT_EQ(commands(), std::vector<std::string>{"NOOP"});
      }
      continue;
    }
    ASSERT_FALSE(expunged);
    EXPECT_EQ(expunged.error().step, ChangeStep::Expunge);
    EXPECT_EQ(expunged.error().outcome_unknown, *c.outcome_unknown) << expunged.error().text;
    EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
  }
}

// STATUS asks the target's UIDNEXT without leaving the mailbox selected; an answer without one for that
// mailbox is no UIDNEXT, and a refusal is read like any other.
TEST_F(ServerChangesScriptTest, StatusTellsTheTargetsUidNext) {
  struct Case {
    const char* name;
    std::string mailbox;
    std::string answer;  // to STATUS
    std::optional<std::uint32_t> uid_next;
    // Used when uid_next is empty. The default covers answers that end OK but give no usable
    // number; the refused case sets No.
    ImapFault::Kind fault = ImapFault::Kind::Protocol;
  };
  // The name in the answer must match the one asked for, after unquoting, and INBOX matches in any
  // case, as IMAP requires. A number given for another mailbox must not be taken.
  const std::vector<Case> cases = {
      {"plain", "Archives", "* STATUS Archives (UIDNEXT 42)\r\n{tag} OK done\r\n", 42},
      {"quoted, among other items", "Mes \"archives\"",
       "* STATUS \"Mes \\\"archives\\\"\" (MESSAGES 3 UIDNEXT 9 UNSEEN 1)\r\n{tag} OK done\r\n", 9},
      {"the inbox in another case", "inbox", "* STATUS INBOX (UIDNEXT 5)\r\n{tag} OK done\r\n", 5},
      {"another mailbox's", "Archives", "* STATUS Projets (UIDNEXT 5)\r\n{tag} OK done\r\n", std::nullopt},
      {"no UIDNEXT", "Archives", "* STATUS Archives (MESSAGES 3)\r\n{tag} OK done\r\n", std::nullopt},
      {"unreadable", "Archives", "* STATUS Archives (UIDNEXT x)\r\n{tag} OK done\r\n", std::nullopt},
      {"refused", "Archives", "{tag} NO [NONEXISTENT] Mailbox doesn't exist\r\n", std::nullopt,
       ImapFault::Kind::No},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session =
        connect(logged_in("", {receive("STATUS"), send(c.answer), receive("NOOP"), send("{tag} OK\r\n")}));
    const auto uid_next = status_uid_next(session, c.mailbox, 2s);
    // Sent after failures too: an answer without a usable UIDNEXT must leave the session in step
    // for the next command.
    EXPECT_TRUE(session.noop(1s));
    // Checked before the quoted name is dereferenced below. Mes "archives" is expected on the wire
    // as "Mes \"archives\"".
    ASSERT_TRUE(imap_quoted(c.mailbox));
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"STATUS " + *imap_quoted(c.mailbox) + " (UIDNEXT)", "NOOP"}));
    if (c.uid_next) {
      ASSERT_TRUE(uid_next) << uid_next.error().text;
      EXPECT_EQ(*uid_next, *c.uid_next);
      continue;
    }
    ASSERT_FALSE(uid_next);
    EXPECT_EQ(uid_next.error().kind, c.fault) << uid_next.error().text;
  }
}

TEST_F(ServerChangesScriptTest, EmptyListsSendNothingAndLongListsAreSplit) {
  // Leaves room for exactly two STOREs and a NOOP, so a command sent for either empty list would
  // break the script.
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
  // The 40 bytes allow for the text around the set: "UID STORE " takes 10 and " +FLAGS.SILENT
  // (\Flagged)" takes 25, 35 in total.
  EXPECT_LE(sent[0].size(), kMaxUidSetBytes + 40);
  EXPECT_EQ(sent[0].substr(0, 17), "UID STORE 100000,");
  // 101999 is the last of the 2,000 UIDs (100000 + 1999), so the tail of the list was not lost in
  // the split.
  EXPECT_TRUE(sent[1].ends_with("101999 +FLAGS.SILENT (\\Flagged)"));
  // An empty list succeeds here too, even though options_, which holds the test's CA file, is not
  // passed.
  EXPECT_TRUE(
      select_and_move(account(), PasswordLogin{"me", core::SecretString("pw")}, "INBOX", "Trash", {}));
}

TEST_F(ServerChangesScriptTest, SelectAndMoveReportsAnUnknownSourceWithoutLogout) {
  connect(logged_in("", {}));  // starts the server; the session is dropped at once
  // select_and_move opens its own connection, so this server is started without a session;
  // account() then picks up its port.
  server_ = std::make_unique<ImapScriptServer>(
      logged_in("", {receive("SELECT"), send("{tag} NO Mailbox doesn't exist: Ailleurs\r\n")}), &certs_,
      true);
  const std::vector<std::uint32_t> uids = {3};
  EXPECT_EQ(select_and_move(account(), PasswordLogin{"me", core::SecretString("pw")}, "Ailleurs", "Trash",
                            uids, options_)
                .error(),
            "SELECT Ailleurs echoue : refus du serveur (NO) : Mailbox doesn't exist: Ailleurs");
  // SELECT is the last command sent: neither a move nor a LOGOUT follows the refusal.
  EXPECT_EQ(commands(), std::vector<std::string>{R"(SELECT "Ailleurs")"});
  AccountDto bad = account();
  // "none" is not an accepted security setting, and the error must name the setting rather than a
  // connection or certificate problem.
  bad.imap_security = "none";
  EXPECT_EQ(
      select_and_move(bad, PasswordLogin{"me", core::SecretString("pw")}, "INBOX", "Trash", uids).error(),
      "Securite IMAP invalide");
}

}  // namespace
}  // namespace zx::mail
