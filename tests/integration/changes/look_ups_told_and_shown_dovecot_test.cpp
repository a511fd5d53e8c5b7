// What the user finds of changes that wait in a folder another client made anew (a new UIDVALIDITY), on a
// real Dovecot: the window keeps what the user did while the look-ups by Message-ID fail, through the
// folder's passes and a restart, and shows only what the server ends up holding; a message that no search
// can find is named with its subject and its change taken back; and after a move whose answer was lost,
// only the messages found nowhere are told. The account reaches the server through a relay that refuses,
// cuts or holds a chosen command, or goes down after it; the server is read with doveadm, the window by
// the store's rows, what is told by the account's texts.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/changes_dovecot_fixture.hpp"
#include "support/command_call.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_state_fixture.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;
using test::astray;
using test::mail;
using test::message_id;
using test::place;
using test::PlacesBySubject;

// Long enough for a few sign-ins and pauses on a busy machine; a fault shows as the state last seen.
constexpr auto kLimit = 90s;

MirrorJobOptions players(std::chrono::milliseconds answer_limit = 3s) {
  MirrorJobOptions options;
  // A look-up left unanswered ends its session after this long.
  options.answer_limit = answer_limit;
  options.pauses = {200ms, 2s, 100};
  return options;
}

class LookUpsToldAndShown : public test::ChangesDovecotFixture {
 protected:
  explicit LookUpsToldAndShown(MirrorJobOptions options = players())
      : ChangesDovecotFixture({.limit = kLimit, .through_relay = true, .players = std::move(options)}) {}

  // `folder` deleted and made again by another client, holding `mails` (under new UIDs).
  void make_anew(const std::string& folder, const std::vector<std::string>& mails) {
    const std::uint32_t former = server_.uid_validity(folder);
    ASSERT_TRUE(server_.delete_mailbox(folder));
    ASSERT_TRUE(server_.create_mailbox(folder));
    for (const std::string& m : mails) ASSERT_TRUE(server_.deliver(m, folder));
    ASSERT_NE(server_.uid_validity(folder), former);
  }

  // Of what the account tells, the texts that name `subject`.
  std::vector<std::string> told_of(std::string_view subject) {
    std::vector<std::string> out;
    for (const std::string& text : not_made_told())
      if (text.find(fmt::format("« {} »", subject)) != std::string::npos) out.push_back(text);
    return out;
  }

  // "Synchroniser", then a pass of each of `folders`: the presses a user makes to see the server.
  void press(const std::vector<std::string>& folders) {
    synchronise();
    for (const std::string& folder : folders) synchronise(folder);
  }
};

// How the server meets the search for A1's Message-ID while it fails.
struct Failing {
  std::string_view name;
  Fault fault;
  std::string_view refusal;  // for Fault::Refuse
};

void PrintTo(const Failing& failing, std::ostream* out) {
  *out << failing.name;
}

class AReadWhoseLookUpFails : public LookUpsToldAndShown, public ::testing::WithParamInterface<Failing> {};

// A1 read while out of reach in "Projets"; "Projets" made anew by another client, holding A1 and A2
// again. Back, the search for A1's Message-ID fails for 40 s while the user presses "Synchroniser" and
// passes the folder, which lists its messages anew. The window shows A1 read all along; once the server
// answers, the read is made there, and the window still shows it through more presses and a restart.
TEST_P(AReadWhoseLookUpFails, IsShownReadThroughoutAndMadeOnceItAnswers) {
  const Failing failing = GetParam();
  const std::string folder = "Projets";
  const std::vector<std::string> mails = {mail("A1"), mail("A2")};
  ASSERT_TRUE(server_.create_mailbox(folder));
  for (const std::string& m : mails) ASSERT_TRUE(server_.deliver(m, folder));
  press({folder});
  out_of_reach();
  read("A1");
  ASSERT_EQ(eventually_waiting(1), 1);
  make_anew(folder, mails);
  const PlacesBySubject shown = {{"A1", {place(folder, true, false)}}, {"A2", {place(folder, false, false)}}};

  relay().set_refusal(std::string(failing.refusal));
  constexpr auto kFailing = 40s;
  const auto heals_at = std::chrono::steady_clock::now() + kFailing;
  relay().set_fault_for(message_id("A1"), failing.fault, kFailing);
  back();
  press({folder});
  EXPECT_TRUE(test::eventually(
      true, [&] { return relay().faults_met() > 0; }, kLimit))
      << "the search for A1 never met its fault";
  while (std::chrono::steady_clock::now() < heals_at - 10s) {
    press({folder});
    EXPECT_EQ(astray(shown, stored()), PlacesBySubject{}) << "the window while the search fails (its rows)";
    std::this_thread::sleep_for(5s);
  }

  EXPECT_EQ(astray_on_server(shown, kFailing + kLimit), PlacesBySubject{})
      << "the read should be made once the server answers (the places there)\n"
      << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
  EXPECT_EQ(astray(shown, stored()), PlacesBySubject{}) << "the window once the read is made (its rows)";
  press({folder});
  EXPECT_EQ(astray(shown, stored()), PlacesBySubject{}) << "the window after a press (its rows)";
  open_state();
  EXPECT_EQ(astray(shown, stored()), PlacesBySubject{}) << "the window after a restart (its rows)";
  press({folder});
  EXPECT_EQ(astray(shown, stored()), PlacesBySubject{})
      << "the window after a restart and a press (its rows)";
  EXPECT_EQ(astray(shown, on_server()), PlacesBySubject{}) << "the server at the end (its places)";
}

INSTANTIATE_TEST_SUITE_P(Answers, AReadWhoseLookUpFails,
                         ::testing::Values(Failing{"NO", Fault::Refuse, "NO Permission denied"},
                                           Failing{"NO_UNAVAILABLE", Fault::Refuse,
                                                   "NO [UNAVAILABLE] Try later"},
                                           Failing{"BAD", Fault::Refuse, "BAD Error in IMAP command"},
                                           Failing{"cut", Fault::Cut, ""}),
                         [](const auto& failing) { return std::string(failing.param.name); });

// A Message-ID with 8-bit bytes, and whether a search can find it.
struct EightBitId {
  std::string_view name;
  std::string subject;
  std::string id;
  bool found = false;  // UTF-8, which a search in UTF-8 finds; else Latin-1 bytes, which none finds
};

void PrintTo(const EightBitId& id, std::ostream* out) {
  *out << id.name;
}

// A search held is waited for as long as the folder's pass beside it takes.
class AMessageIdWithEightBitBytes : public LookUpsToldAndShown,
                                    public ::testing::WithParamInterface<EightBitId> {
 protected:
  AMessageIdWithEightBitBytes() : LookUpsToldAndShown(players(kLimit)) {}
};

// A read waits in "Projets" made anew on a message whose Message-ID holds 8-bit bytes, another read beside
// it; while the other's search is held, the user passes "Projets", which lists its messages anew. A
// message that a search finds is read on the server; one that none can find is named with its subject,
// "introuvable", its read taken back in the window, and the server leaves it unread: the window never
// shows a read the server does not have.
TEST_P(AMessageIdWithEightBitBytes, IsReadWhereFoundElseNamedAndTakenBack) {
  const EightBitId given = GetParam();
  const std::string folder = "Projets";
  const std::vector<std::string> mails = {mail(given.subject, given.id), mail("Voisin")};
  ASSERT_TRUE(server_.create_mailbox(folder));
  for (const std::string& m : mails) ASSERT_TRUE(server_.deliver(m, folder));
  press({folder});
  out_of_reach();
  read(given.subject);
  read("Voisin");
  ASSERT_EQ(eventually_waiting(2), 2);
  make_anew(folder, mails);

  relay().set_fault_once(message_id("Voisin"), Fault::HoldUntilReleased);
  back();
  ASSERT_TRUE(test::eventually(
      true, [&] { return relay().faults_met() > 0; }, kLimit))
      << "the look-up of the other read never reached the relay\n"
      << server_.log();
  synchronise(folder);
  relay().release_held();

  const PlacesBySubject expected = {{given.subject, {place(folder, given.found, false)}},
                                    {"Voisin", {place(folder, true, false)}}};
  EXPECT_EQ(astray_on_server(expected), PlacesBySubject{}) << "the server (its places)\n" << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
  EXPECT_EQ(astray_in_store(expected), PlacesBySubject{}) << "the window (its rows)";
  const std::vector<std::string> told = told_of(given.subject);
  if (given.found) {
    EXPECT_EQ(told, std::vector<std::string>{}) << "a read made was told";
  } else {
    EXPECT_TRUE(told.size() == 1 && told.front().find("introuvable") != std::string::npos)
        << "the read not made should be told once with the message's subject; the account tells: "
        << fmt::format("{}", fmt::join(not_made_told(), " | "));
  }
  press({folder});
  EXPECT_EQ(astray(expected, stored()), PlacesBySubject{}) << "the window after a press (its rows)";
}

INSTANTIATE_TEST_SUITE_P(
    Ids, AMessageIdWithEightBitBytes,
    ::testing::Values(EightBitId{"utf8", "Cafe UTF-8", "<caf\xc3\xa9.1@zerbanix.test>", true},
                      EightBitId{"latin1", "Cafe Latin-1", "<caf\xe9.2@zerbanix.test>", false}),
    [](const auto& id) { return std::string(id.param.name); });

// F1-F5 of "Projets" archived in one command while out of reach; back, the UID MOVE reaches the server and
// its answer is cut, and the network goes. Meanwhile another client makes "Projets" anew, after the move or
// before it was sent (the messages found again there), and files F5 away from the archive. Back again: F1-F4,
// found in the archive where the move put them, are listed there and nothing is told of them; F5 alone is
// told, with its subject.
TEST_F(LookUpsToldAndShown, AfterALostMoveOnlyWhatIsFoundNowhereIsTold) {
  struct Case {
    std::string prefix;
    bool anew_before_the_move;
  };
  const Case cases[] = {{"Apres", false}, {"Avant", true}};
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  ASSERT_TRUE(server_.create_mailbox("Ailleurs"));
  ASSERT_TRUE(server_.deliver(mail("Reste"), "Projets"));
  press({"Projets", "Archive"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::vector<std::string> subjects, mails = {mail("Reste")};
    for (int n = 1; n <= 5; ++n) {
      subjects.push_back(fmt::format("{} F{}", c.prefix, n));
      mails.push_back(mail(subjects.back()));
      ASSERT_TRUE(server_.deliver(mails.back(), "Projets"));
    }
    press({"Projets"});
    out_of_reach();
    std::vector<std::string> ids;
    for (const std::string& subject : subjects)
      ids.push_back(test::message_with_subject(state_->db(), subject));
    const test::JsonAnswer archived = test::call_command_json(*dispatcher_, "mail_archive_messages",
                                                              nlohmann::json{{"message_ids", ids}}.dump());
    ASSERT_TRUE(archived.ok) << archived.value;
    ASSERT_EQ(eventually_waiting(1), 1);
    if (c.anew_before_the_move) make_anew("Projets", mails);

    const int cut_before = relay().answers_kept();
    relay().set_fault("UID MOVE", Fault::PassThenCut, 1);
    relay().go_down_after_next_fault();
    back();
    ASSERT_TRUE(test::eventually(
        true, [&] { return relay().answers_kept() > cut_before && relay().down(); }, kLimit))
        << "the move never reached the server\n"
        << server_.log();
    if (!c.anew_before_the_move) make_anew("Projets", {mail("Reste")});
    ASSERT_TRUE(server_.move_message(message_id(subjects.back()), "Archive", "Ailleurs"));
    relay().set_fault("", Fault::None);
    relay().set_down(false);

    PlacesBySubject expected = {{"Reste", {place("Projets", false, false)}}};
    for (const std::string& subject : subjects) expected[subject] = {place("Archive", false, false)};
    expected[subjects.back()] = {place("Ailleurs", false, false)};
    EXPECT_EQ(astray_on_server(expected), PlacesBySubject{}) << "the server (its places)\n" << server_.log();
    EXPECT_EQ(eventually_waiting(0), 0);
    // Read before signing in again, which forgets what was told.
    for (const std::string& subject : subjects) {
      const std::vector<std::string> told = told_of(subject);
      if (subject == subjects.back())
        EXPECT_TRUE(told.size() == 1 && told.front().find("introuvable") != std::string::npos)
            << "F5, found nowhere, should be told once; the account tells: "
            << fmt::format("{}", fmt::join(not_made_told(), " | "));
      else
        EXPECT_EQ(told, std::vector<std::string>{}) << subject << " was found and placed, yet told";
    }
    expected.erase(subjects.back());
    press({"Projets", "Archive"});
    EXPECT_EQ(astray(expected, stored()), PlacesBySubject{}) << "the window (its rows)";
    EXPECT_EQ(stored().count(subjects.back()), 0u) << "F5 is listed where the server does not hold it";
  }
}

}  // namespace
}  // namespace zx::mail
