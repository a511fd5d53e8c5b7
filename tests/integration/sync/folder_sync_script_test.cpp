// Folder passes against scripted servers: (server mailbox, local rows, cursor) before and after a
// pass, each pass run twice, and passes cut short at every step.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "mail/imap/fetched_message.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/folder_sync.hpp"
#include "support/imap_script_server.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Steps = std::vector<test::ImapScriptStep>;
using Uids = std::vector<std::uint32_t>;
using test::close_connection;
using test::receive;
using test::send;

std::string mail_text(std::uint32_t uid) {
  return fmt::format(
      "From: Ana <ana@zerbanix.test>\r\nTo: moi@zerbanix.test\r\nSubject: Message {}\r\n"
      "Message-ID: <m{}@zerbanix.test>\r\n\r\nTexte {}.\r\n",
      uid, uid, uid);
}

std::string fetch_response(std::uint32_t uid) {
  const std::string text = mail_text(uid);
  return fmt::format(
      "* {} FETCH (UID {} FLAGS (\\Seen) INTERNALDATE \"01-Jan-2026 10:00:00 +0000\" RFC822.SIZE {} "
      "BODY[]<0> {{{}}}\r\n{})\r\n",
      uid, uid, text.size(), text.size(), text);
}

std::string fetch_responses(const Uids& uids) {
  std::string out;
  for (const std::uint32_t uid : uids) out += fetch_response(uid);
  return out;
}

Uids range(std::uint32_t first, std::uint32_t last) {
  Uids out(last - first + 1);
  std::iota(out.begin(), out.end(), first);
  return out;
}

Steps select_ok(std::string_view codes = "* OK [UIDVALIDITY 7] ok\r\n* OK [HIGHESTMODSEQ 90] ok\r\n") {
  return {receive("SELECT"), send(fmt::format("* 3 EXISTS\r\n{}{{tag}} OK [READ-WRITE] done\r\n", codes))};
}

Steps search_answer(const Uids& found) {
  std::string line = "* SEARCH";
  for (const std::uint32_t uid : found) line += fmt::format(" {}", uid);
  return {receive("UID SEARCH"), send(line + "\r\n{tag} OK done\r\n")};
}

Steps fetch_answer(const Uids& batch, std::string_view completion = "OK done") {
  return {receive("UID FETCH"), send(fmt::format("{}{{tag}} {}\r\n", fetch_responses(batch), completion))};
}

// A whole pass: SELECT, SEARCH answered with `found`, and the batches the client should ask for.
Steps whole_pass(const Uids& found, const std::vector<Uids>& batches) {
  Steps steps = select_ok();
  for (auto& s : search_answer(found)) steps.push_back(std::move(s));
  for (const Uids& batch : batches) {
    for (auto& s : fetch_answer(batch)) steps.push_back(std::move(s));
  }
  return steps;
}

// The batches a pass asks for after a failed one: its first ten messages one at a time, then by ten.
std::vector<Uids> batches_after_failure(const Uids& uids) {
  std::vector<Uids> batches;
  for (std::size_t at = 0; at < uids.size();) {
    const std::size_t size = at < 10 ? 1 : std::min<std::size_t>(10, uids.size() - at);
    batches.emplace_back(uids.begin() + static_cast<std::ptrdiff_t>(at),
                         uids.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return batches;
}

Steps join(std::initializer_list<Steps> parts) {
  Steps out;
  for (const Steps& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class FolderSyncScriptTest : public test::MailDbFixture {
 protected:
  FolderSyncScriptTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        blobs_(dir_.path() / "blobs") {
    options_.ca_file = certs_.ca_file.string();
    options_.limits.inactivity = 2s;
    account_ = add_account("acc", "moi@zerbanix.test");
    account_.sync_window_days = 30;
    auto inbox = get_folder(db_, folder_id("acc", "inbox"));
    folder_ = **inbox;
  }

  // One pass on a fresh connection that runs `script` after logging in; the commands sent are kept.
  std::expected<FolderSyncOutcome, std::string> pass(Steps script) {
    Steps full = {send("* OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] ready\r\n"), receive("LOGIN"),
                  send("{tag} OK logged in\r\n")};
    full.insert(full.end(), script.begin(), script.end());
    test::ImapScriptServer server(std::move(full), &certs_, true);
    auto session = imap_connect("localhost", server.port(), core::ConnectionSecurity::ImplicitTls,
                                PasswordLogin{"me", core::SecretString("pw")}, options_);
    if (!session) return std::unexpected("connect: " + session.error().message);
    auto outcome = sync_folder(*session, db_, blobs_, account_, folder_, rule_);
    commands_.clear();
    const auto lines = server.lines();
    for (std::size_t i = 1; i < lines.size(); ++i)
      commands_.push_back(lines[i].substr(lines[i].find(' ') + 1));
    EXPECT_EQ(server.mismatches(), std::vector<std::string>{});
    if (!outcome) return std::unexpected(std::move(outcome.error().text));
    return std::move(*outcome);
  }

  // The UIDs of the folder's rows, ascending, as "1,2,3".
  std::string rows() {
    return scalar_text(fmt::format("SELECT COALESCE(GROUP_CONCAT(imap_uid, ','), '') FROM (SELECT imap_uid "
                                   "FROM messages WHERE folder_id = '{}' ORDER BY imap_uid)",
                                   folder_.id))
        .value_or("");
  }

  std::optional<std::pair<std::uint32_t, std::uint32_t>> cursor() {
    auto found = get_sync_cursor(db_, folder_.id);
    if (!found || !*found) return std::nullopt;
    return std::pair{(*found)->uid_validity, (*found)->last_uid};
  }

  std::optional<std::string> last_error() {
    auto found = get_sync_cursor(db_, folder_.id);
    return found && *found ? (*found)->last_error_fr : std::nullopt;
  }

  void set_cursor(std::uint32_t validity, std::uint32_t last_uid) {
    ASSERT_TRUE(save_sync_cursor(db_, folder_.id, "acc", validity, last_uid, 0, std::nullopt));
  }

  std::string command(std::string_view verb) const {
    for (const std::string& c : commands_) {
      if (c.starts_with(verb)) return c;
    }
    return {};
  }

  test::TestCertificates certs_;
  std::filesystem::path blobs_;
  ImapConnectOptions options_;
  AccountDto account_;
  FolderDto folder_;
  KeepAsReceivedRule rule_;
  std::vector<std::string> commands_;
};

using Cursor = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

TEST_F(FolderSyncScriptTest, StateTableRunTwice) {
  struct Case {
    const char* name;
    Cursor before;
    std::vector<std::uint32_t> local;  // rows present before, at UIDVALIDITY 7 unless the cursor says
    Steps first;                       // the first pass
    Steps second;                      // the same pass again
    std::string rows_after;
    Cursor cursor_after;
    std::size_t stored_first;
    bool initial;
  };
  const std::vector<Case> cases = {
      {"empty folder, first pass",
       std::nullopt,
       {},
       whole_pass({}, {}),
       whole_pass({}, {}),
       "",
       {{7, 0}},
       0,
       true},
      {"three new, first pass",
       std::nullopt,
       {},
       whole_pass({3, 1, 2}, {{1, 2, 3}}),
       whole_pass({3}, {}),
       "1,2,3",
       {{7, 3}},
       3,
       true},
      {"open range answered below the cursor",
       {{7, 50}},
       {50},
       whole_pass({50}, {}),
       whole_pass({50}, {}),
       "50",
       {{7, 50}},
       0,
       false},
      {"twelve new in two batches",
       {{7, 0}},
       {},
       whole_pass(range(1, 12), {range(1, 10), {11, 12}}),
       whole_pass({12}, {}),
       "1,2,3,4,5,6,7,8,9,10,11,12",
       {{7, 12}},
       12,
       false},
      {"121 on a first pass: the lowest stays out",
       std::nullopt,
       {},
       whole_pass(range(1, 121),
                  [] {
                    std::vector<Uids> batches;
                    for (std::uint32_t at = 2; at <= 121; at += 10) batches.push_back(range(at, at + 9));
                    return batches;
                  }()),
       whole_pass({121}, {}),
       "",
       {{7, 121}},
       120,
       true},
      {"new UIDVALIDITY empties the folder first",
       {{6, 10}},
       {10},
       whole_pass({1, 2}, {{1, 2}}),
       whole_pass({2}, {}),
       "1,2",
       {{7, 2}},
       2,
       true},
      {"no UIDVALIDITY reported keeps the folder",
       {{6, 10}},
       {10},
       join({select_ok("* OK [UIDNEXT 11] ok\r\n"), search_answer({11}), fetch_answer({11})}),
       join({select_ok("* OK [UIDNEXT 12] ok\r\n"), search_answer({11})}),
       "10,11",
       {{6, 11}},
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM messages");
    exec("DELETE FROM sync_cursors");
    const std::uint32_t local_validity = c.before ? c.before->first : 7;
    if (c.before) set_cursor(c.before->first, c.before->second);
    for (const std::uint32_t uid : c.local) {
      add_message(fmt::format("old{}", uid), "acc", folder_.id, uid, 1);
      exec(fmt::format("UPDATE messages SET uid_validity = {} WHERE imap_uid = {}", local_validity, uid));
    }
    auto first = pass(c.first);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->new_message_ids.size(), c.stored_first);
    EXPECT_EQ(first->initial_pass, c.initial);
    auto second = pass(c.second);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->new_message_ids.empty());
    EXPECT_FALSE(second->initial_pass);
    std::string expected_rows = c.rows_after;
    if (std::string(c.name).starts_with("121")) {
      expected_rows = fmt::format("{}", fmt::join(range(2, 121), ","));
    }
    EXPECT_EQ(rows(), expected_rows);
    EXPECT_EQ(cursor(), c.cursor_after);
  }
}

TEST_F(FolderSyncScriptTest, SearchCriteriaFollowTheCursor) {
  ASSERT_TRUE(pass(whole_pass({}, {})));
  EXPECT_TRUE(command("UID SEARCH SINCE ").size() > 0) << command("UID SEARCH");
  set_cursor(7, 4294967295u);
  ASSERT_TRUE(pass(whole_pass({}, {})));
  EXPECT_EQ(command("UID SEARCH"), "UID SEARCH UID 4294967295:*");
  EXPECT_EQ(command("SELECT"), "SELECT \"INBOX\"");
}

TEST_F(FolderSyncScriptTest, FetchAsksForTheBodyWithoutSettingSeenAndWithinTheCap) {
  ASSERT_TRUE(pass(whole_pass({4, 9}, {{4, 9}})));
  EXPECT_EQ(command("UID FETCH"),
            "UID FETCH 4,9 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[]<0.15728641>)");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE is_unread = 0 AND subject = 'Message 9'"), 1);
}

TEST_F(FolderSyncScriptTest, OutcomeNamesTheFirstMessageWithASubject) {
  const std::string no_subject = "From: Bob <bob@zerbanix.test>\r\n\r\nSans objet.\r\n";
  const std::string first =
      fmt::format("* 1 FETCH (UID 1 FLAGS () BODY[] {{{}}}\r\n{})\r\n", no_subject.size(), no_subject);
  auto outcome = pass(join({select_ok(),
                            search_answer({1, 2, 3}),
                            {receive("UID FETCH")},
                            {send(first + fetch_responses({2, 3}) + "{tag} OK done\r\n")}}));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->new_message_ids.size(), 3u);
  EXPECT_EQ(outcome->notify_from, "Ana");
  EXPECT_EQ(outcome->notify_subject, "Message 2");
}

// Cut short at each step, then run again whole: every message ends up stored exactly once, and the
// cursor never passes a message that was not stored.
TEST_F(FolderSyncScriptTest, InterruptedPassesLoseNothing) {
  struct Case {
    const char* name;
    Steps cut;
    std::string error_starts;
    std::string rows_after_cut;
    Cursor cursor_after_cut;
    Steps rerun;
  };
  const Steps rerun_all = whole_pass(range(1, 12), batches_after_failure(range(1, 12)));
  const std::vector<Case> cases = {
      {"drop after SELECT", join({select_ok(), {close_connection()}}), "Erreur IMAP UID SEARCH : ", "",
       std::nullopt, rerun_all},
      {"drop after SEARCH", join({select_ok(), search_answer(range(1, 12)), {close_connection()}}), "Erreur ",
       "", std::nullopt, rerun_all},
      {"drop in the middle of the second batch",
       join({select_ok(),
             search_answer(range(1, 12)),
             fetch_answer(range(1, 10)),
             {receive("UID FETCH")},
             {send(fetch_response(11)), close_connection()}}),
       "Erreur flux IMAP UID FETCH : ",
       "1,2,3,4,5,6,7,8,9,10",
       {{7, 10}},
       whole_pass(range(1, 12), batches_after_failure({11, 12}))},
      {"FETCH answered NO after the first message",
       join({select_ok(), search_answer(range(1, 12)), fetch_answer({1}, "NO [SERVERBUG] oops")}),
       "Erreur IMAP UID FETCH : refus du serveur (NO)",
       "1",
       {{7, 1}},
       whole_pass(range(1, 12), batches_after_failure(range(2, 12)))},
      {"a response without its body",
       join({select_ok(),
             search_answer(range(1, 12)),
             {receive("UID FETCH")},
             {send(fetch_responses({1, 2}) + "* 3 FETCH (UID 3 FLAGS (\\Seen))\r\n" +
                   fetch_responses(range(4, 10)) + "{tag} OK done\r\n")}}),
       "Erreur IMAP UID FETCH : le serveur n'a pas renvoye le message 3.",
       "1,2",
       {{7, 2}},
       whole_pass(range(1, 12), batches_after_failure(range(3, 12)))},
      {"UID SEARCH answered NO",
       join({select_ok(), {receive("UID SEARCH"), send("{tag} NO [UNAVAILABLE] busy\r\n")}}),
       "Erreur IMAP UID SEARCH : refus du serveur (NO)", "", std::nullopt, rerun_all},
      {"SELECT refused",
       {receive("SELECT"), send("{tag} NO [NONEXISTENT] gone\r\n")},
       "Erreur IMAP SELECT INBOX : refus du serveur (NO)",
       "",
       std::nullopt,
       rerun_all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM messages");
    exec("DELETE FROM sync_cursors");
    set_cursor(7, 0);
    auto cut = pass(c.cut);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with(c.error_starts)) << cut.error();
    EXPECT_EQ(rows(), c.rows_after_cut);
    EXPECT_EQ(cursor(), c.cursor_after_cut.value_or(std::pair<std::uint32_t, std::uint32_t>{7, 0}));
    EXPECT_EQ(last_error(), cut.error());
    auto again = pass(c.rerun);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(rows(), "1,2,3,4,5,6,7,8,9,10,11,12");
    EXPECT_EQ(cursor(), (Cursor{{7, 12}}));
    EXPECT_EQ(last_error(), std::nullopt);
  }
}

// Faults of a server at one message or at the search. Each pass fails, keeps its text with the folder
// and never moves the cursor past the message it could not have. A message whose failure is its own
// (asked for alone, on a connection still open, while the next message comes whole) is kept as received
// once its failures span the rule's time, and the mail behind it arrives; a dropped connection or a
// server that refuses every fetch never keeps it, and the pass after the fault stores it whole.
TEST_F(FolderSyncScriptTest, FaultsAreReportedAndOnlyAMessagesOwnFailureKeepsIt) {
  struct Case {
    const char* name;
    std::string answer;             // to a UID FETCH whose first UID is 3; empty: the fault is the search's
    bool drops;                     // the connection is gone after the answer
    std::string other_answer = "";  // to the fetch of message 4 alone that follows; empty: served whole
    std::string search_answer = {};
  };
  const std::string partial = mail_text(3).substr(0, 20);
  const std::vector<Case> cases = {
      {"FETCH answered NO", "{tag} NO [SERVERBUG] cannot\r\n", false},
      {"FETCH answered BAD", "{tag} BAD what\r\n", false},
      {"a body missing", "* 1 FETCH (UID 3 FLAGS (\\Seen))\r\n{tag} OK done\r\n", false},
      {"every fetch refused", "{tag} NO [SERVERBUG] cannot\r\n", false, "{tag} NO [SERVERBUG] cannot\r\n"},
      {"a drop in the middle of a literal",
       fmt::format("* 1 FETCH (UID 3 BODY[]<0> {{{}}}\r\n{}", mail_text(3).size(), partial), true},
      {"a huge literal", "* 1 FETCH (UID 3 BODY[]<0> {99000000000}\r\n", true},
      {"a huge line", "* 1 FETCH (UID 3 X-JUNK " + std::string((1 << 20) + 10, 'x'), true},
      {"nested parentheses",
       "* 1 FETCH (UID 3 X-JUNK " + std::string(100'000, '(') + std::string(100'000, ')') + ")\r\n", true},
      {"SEARCH answered NO", "", false, "", "{tag} NO [UNAVAILABLE] busy\r\n"},
      {"SEARCH answered BAD", "", false, "", "{tag} BAD what\r\n"},
  };
  // The first pass asks for 3, 4 and 5 together; the next ones for 3 alone, then for the next ones
  // alone until one comes, to learn whether the server hands over the other messages.
  const auto faulty_pass = [](const Case& c, bool alone) {
    if (c.answer.empty()) return join({select_ok(), {receive("UID SEARCH"), send(c.search_answer)}});
    Steps steps = join({select_ok(),
                        search_answer({3, 4, 5}),
                        {receive(alone ? "UID FETCH 3 (" : "UID FETCH 3,4,5 ("), send(c.answer)}});
    if (c.drops) {
      steps.push_back(close_connection());
    } else if (alone && c.other_answer.empty()) {
      steps.push_back(receive("UID FETCH 4 ("));
      steps.push_back(send(fetch_responses({4}) + "{tag} OK done\r\n"));
    } else if (alone) {
      for (const char* next : {"UID FETCH 4 (", "UID FETCH 5 ("}) {
        steps.push_back(receive(next));
        steps.push_back(send(c.other_answer));
      }
    }
    return steps;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM messages");
    exec("DELETE FROM sync_cursors");
    set_cursor(7, 2);
    // Twice within the rule's span: each pass fails, stores nothing and keeps its text.
    rule_.after = std::chrono::minutes(10);
    auto first = pass(faulty_pass(c, false));
    ASSERT_FALSE(first);
    EXPECT_EQ(last_error(), first.error());
    auto second = pass(faulty_pass(c, true));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), first.error());
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(cursor(), (Cursor{{7, 2}}));
    // Past the span: only a failure of the message's own keeps it; the others wait for a pass that
    // has it whole.
    rule_.after = std::chrono::seconds(0);
    const bool own = !c.answer.empty() && !c.drops && c.other_answer.empty();
    Steps third = faulty_pass(c, true);
    // The pass that ends well asks again for the message kept as received; still refused, it stays.
    if (own) {
      third = join({third,
                    fetch_answer({4}),
                    fetch_answer({5}),
                    {receive("UID FETCH 3 ("), send("{tag} NO [SERVERBUG] cannot\r\n")}});
    }
    auto kept = pass(third);
    EXPECT_EQ(kept.has_value(), own);
    if (own) {
      EXPECT_EQ(scalar_text("SELECT body_text FROM messages WHERE imap_uid = 3"),
                std::string(kUnreadableMessageNote));
      EXPECT_EQ(scalar("SELECT body_fetched FROM messages WHERE imap_uid = 3"), 0);
    } else {
      EXPECT_EQ(rows(), "");
      ASSERT_TRUE(pass(whole_pass({3, 4, 5}, batches_after_failure({3, 4, 5}))));
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE body_fetched = 0"), 0);
    }
    EXPECT_EQ(rows(), "3,4,5");
    EXPECT_EQ(cursor(), (Cursor{{7, 5}}));
    EXPECT_EQ(last_error(), std::nullopt);
  }
}

// A UID the server answers for with OK but without its message was expunged meanwhile: it is passed,
// and the folder is not held back by it.
TEST_F(FolderSyncScriptTest, AUidAnsweredWithoutItsMessageIsPassed) {
  set_cursor(7, 0);
  Uids sent = range(1, 10);
  std::erase(sent, 3u);
  auto outcome = pass(join({select_ok(), search_answer(range(1, 10)), fetch_answer(sent)}));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->new_message_ids.size(), 9u);
  EXPECT_EQ(rows(), "1,2,4,5,6,7,8,9,10");
  EXPECT_EQ(cursor(), (Cursor{{7, 10}}));
  ASSERT_TRUE(pass(join({select_ok(), search_answer({10})})));
  EXPECT_EQ(command("UID SEARCH"), "UID SEARCH UID 11:*");
}

// A fetch batch is stored whole or not at all: a message that cannot be stored takes the messages
// before it in its batch back with it, and the cursor stays where the last whole batch left it.
TEST_F(FolderSyncScriptTest, AMessageThatCannotBeStoredTakesItsBatchBack) {
  set_cursor(7, 0);
  exec(
      "CREATE TRIGGER refuse_14 BEFORE INSERT ON messages WHEN new.imap_uid = 14 "
      "BEGIN SELECT RAISE(ABORT, 'panne du disque'); END");
  auto cut = pass(whole_pass(range(1, 20), {range(1, 10), range(11, 20)}));
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("panne du disque"), std::string::npos) << cut.error();
  EXPECT_EQ(rows(), "1,2,3,4,5,6,7,8,9,10");
  EXPECT_EQ(cursor(), (Cursor{{7, 10}}));

  exec("DROP TRIGGER refuse_14");
  std::vector<Uids> one_by_one;
  for (const std::uint32_t uid : range(11, 20)) one_by_one.push_back({uid});
  auto again = pass(whole_pass(range(11, 20), one_by_one));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->new_message_ids.size(), 10u);
  EXPECT_EQ(rows(), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
  EXPECT_EQ(cursor(), (Cursor{{7, 20}}));
}

// After a pass cut short before its cursor was saved (a crash), the next one fetches the stored
// messages again: only those the folder did not hold are new mail.
TEST_F(FolderSyncScriptTest, MessagesFetchedAgainAfterACrashAreNotNew) {
  set_cursor(7, 0);
  for (const std::uint32_t uid : range(1, 7)) {
    add_message(fmt::format("kept{}", uid), "acc", folder_.id, uid, 1);
    exec(fmt::format("UPDATE messages SET uid_validity = 7, subject = 'Message {}' WHERE imap_uid = {}", uid,
                     uid));
  }
  auto outcome = pass(whole_pass(range(1, 10), {range(1, 10)}));
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->new_message_ids.size(), 3u);
  EXPECT_EQ(scalar(fmt::format("SELECT imap_uid FROM messages WHERE id = '{}'", outcome->new_message_ids[0])),
            8);
  EXPECT_EQ(outcome->notify_subject, "Message 8");
  EXPECT_EQ(rows(), "1,2,3,4,5,6,7,8,9,10");
}

TEST_F(FolderSyncScriptTest, ARuleOnNewInboxMailMarksReadAndMovesOnServerAndLocally) {
  auto work = upsert_folder(db_, "acc", "Travail", "Travail", "/", "custom", "[]");
  ASSERT_TRUE(work);
  auto rule = upsert_rule(db_, std::nullopt, std::string("acc"), "Ana", 1, true, "all",
                          {{"from_email", "contains", "ana@"}},
                          {{"mark_read", std::nullopt}, {"move_folder", work->id}}, false);
  ASSERT_TRUE(rule) << rule.error();
  set_cursor(7, 4);
  const std::string unread = mail_text(5);
  auto outcome = pass(join(
      {select_ok(),
       search_answer({5}),
       {receive("UID FETCH")},
       {send(fmt::format("* 5 FETCH (UID 5 FLAGS () BODY[] {{{}}}\r\n{})\r\n{{tag}} OK done\r\n",
                         unread.size(), unread))},
       {receive("UID STORE"), send("{tag} OK done\r\n"), receive("UID MOVE"), send("{tag} OK done\r\n")}}));
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->new_message_ids.size(), 1u);
  EXPECT_FALSE(outcome->initial_pass);
  EXPECT_EQ(command("UID STORE"), "UID STORE 5 +FLAGS.SILENT (\\Seen)");
  EXPECT_EQ(command("UID MOVE"), "UID MOVE 5 \"Travail\"");
  EXPECT_EQ(
      scalar_text(fmt::format("SELECT folder_id FROM messages WHERE id = '{}'", outcome->new_message_ids[0])),
      work->id);
  EXPECT_EQ(scalar("SELECT is_unread FROM messages"), 0);
  EXPECT_EQ(scalar("SELECT hit_count FROM rules"), 1);
}

// A rule's move the server refuses leaves the message in the inbox and is told until a pass ends without
// one; it is no fault of the fetch, and the next pass asks for its messages together. A move whose
// connection was lost may have been made: the pass fails before that message, and the next one asks
// whether the inbox still holds it, then fetches it again (the same record) and files it.
TEST_F(FolderSyncScriptTest, ARefusedRuleMoveIsToldAndOneLostWithTheConnectionIsRunAgain) {
  auto work = upsert_folder(db_, "acc", "Travail", "Travail", "/", "custom", "[]");
  ASSERT_TRUE(work);
  ASSERT_TRUE(upsert_rule(db_, std::nullopt, std::string("acc"), "Ana", 1, true, "all",
                          {{"from_email", "contains", "ana@"}}, {{"move_folder", work->id}}, false));
  const auto folder_of = [&](const std::string& id) {
    return scalar_text(fmt::format("SELECT folder_id FROM messages WHERE id = '{}'", id)).value_or("<none>");
  };
  const Steps moved_ok = {send("{tag} OK done\r\n")};
  const Steps refused = {send("{tag} NO [TRYCREATE] no such mailbox\r\n"), receive("UID COPY 5 "),
                         send("{tag} NO [TRYCREATE] no such mailbox\r\n")};
  set_cursor(7, 4);
  auto refusal =
      pass(join({select_ok(), search_answer({5}), fetch_answer({5}), {receive("UID MOVE 5 ")}, refused}));
  ASSERT_TRUE(refusal) << refusal.error();
  EXPECT_TRUE(last_error().value_or("").starts_with(not_on_server_text("deplacement vers Travail : ")))
      << last_error().value_or("<none>");
  EXPECT_EQ(rows(), "5");

  auto lost = pass(join({select_ok(),
                         search_answer({6, 7}),
                         {receive("UID FETCH 6,7 (")},
                         {send(fetch_responses({6, 7}) + "{tag} OK done\r\n")},
                         {receive("UID MOVE 6 "), close_connection()}}));
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().starts_with("Connexion perdue pendant le deplacement vers Travail : "))
      << lost.error();
  EXPECT_EQ(last_error(), lost.error());
  EXPECT_EQ(cursor(), (Cursor{{7, 5}}));
  EXPECT_EQ(rows(), "5,6");
  const std::string sixth = scalar_text("SELECT id FROM messages WHERE imap_uid = 6").value_or("");
  EXPECT_EQ(folder_of(sixth), folder_.id);

  auto again = pass(join({select_ok(),
                          {receive("UID SEARCH UID 6"), send("* SEARCH 6\r\n{tag} OK done\r\n")},
                          search_answer({6, 7}),
                          fetch_answer({6}),
                          {receive("UID MOVE 6 ")},
                          moved_ok,
                          fetch_answer({7}),
                          {receive("UID MOVE 7 ")},
                          moved_ok}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->new_uids, (Uids{7}));
  EXPECT_EQ(folder_of(sixth), work->id);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 3);
  EXPECT_EQ(rows(), "5");
  EXPECT_EQ(cursor(), (Cursor{{7, 7}}));
  EXPECT_EQ(last_error(), std::nullopt);
}

TEST_F(FolderSyncScriptTest, AFirstPassRunsNoRules) {
  ASSERT_TRUE(upsert_rule(db_, std::nullopt, std::string("acc"), "Ana", 1, true, "all",
                          {{"from_email", "contains", "ana@"}}, {{"mark_read", std::nullopt}}, false));
  auto outcome = pass(whole_pass({5}, {{5}}));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(scalar("SELECT hit_count FROM rules"), 0);
  EXPECT_EQ(command("UID STORE"), "");
}

TEST(AccountSyncLock, OnePassPerAccountAtATime) {
  auto held = lock_account_sync("lock-test-a");
  ASSERT_TRUE(held);
  std::optional<AccountSyncLock> other_account;
  std::optional<AccountSyncLock> same_account;
  std::thread([&] {
    same_account = lock_account_sync("lock-test-a", 50ms);
    other_account = lock_account_sync("lock-test-b", 50ms);
  }).join();
  EXPECT_FALSE(same_account);
  EXPECT_TRUE(other_account);
  other_account.reset();
  held.reset();
  EXPECT_TRUE(lock_account_sync("lock-test-a", 50ms));
}

}  // namespace
}  // namespace zx::mail
