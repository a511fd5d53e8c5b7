// The user's changes against the server's faults, played by chance on a real Dovecot: each seed draws a
// script (changes_script.hpp) of reads, stars, moves, archives and deletions, on single messages and
// selections, over five folders holding twins, some made out of reach and some while connected, with
// answers lost after the server acted, refusals "for a moment", sessions cut, folders made anew by another
// client and the program started again; then every fault ends and, with no press, what the program did
// is compared with what the user did (changes_script_fixture.hpp). A failure prints the seed's script.
//
// CI plays a fixed set of seeds, each its own test. `ZX_CHANGES_SEED=1234` plays one seed (the test
// `ChangesFromTheEnvironment`); `make soak SEEDS=500` plays many side by side. The table's rows are
// scripts written out, each the shortest way found to a fault of the journal.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/changes_script.hpp"
#include "support/changes_script_fixture.hpp"

namespace zx::mail {
namespace {

using test::Act;
using test::Script;
using test::ScriptServer;
using test::Step;

// The seeds CI plays: some that every server kind passes, and those kept because they found a fault.
constexpr std::uint64_t kSeeds[] = {1, 2, 3, 4, 5, 6, 8, 9, 11, 159, 12, 13, 30, 63, 75, 99, 251};

// The cases (a seed's test name, "seed_7", or a row's) that fail on the engine as it is: each still runs,
// and its report shows as the reason of a skip (run the test binary to read it); one that passes says so.
const std::set<std::string, std::less<>> kAwaitingTheEngine = {
};

void judge(std::string_view name, const std::string& report) {
  const bool awaited = kAwaitingTheEngine.contains(name);
  if (report.empty()) {
    // Some of these faults are races that a run may miss: a pass is said, not failed.
    if (awaited)
      std::printf("[awaited] %.*s was made right this time: once it always is, take it off\n",
                  static_cast<int>(name.size()), name.data());
    return;
  }
  if (awaited) GTEST_SKIP() << "awaiting the engine (kAwaitingTheEngine), " << name << ":\n" << report;
  FAIL() << name << ":\n" << report;
}

std::string seed_report(std::uint64_t seed, const std::string& report) {
  return report.empty() ? report : fmt::format("seed {} (ZX_CHANGES_SEED={})\n{}", seed, seed, report);
}

class ChangesBySeed : public test::ChangesScriptFixture,
                      public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(ChangesBySeed, EndAsTheUserLeftThem) {
  const std::uint64_t seed = GetParam();
  judge(fmt::format("seed_{}", seed), seed_report(seed, play(test::random_script(seed))));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChangesBySeed, ::testing::ValuesIn(kSeeds),
                         [](const ::testing::TestParamInfo<std::uint64_t>& seed) {
                           return fmt::format("seed_{}", seed.param);
                         });

class ChangesFromTheEnvironment : public test::ChangesScriptFixture {};

TEST_F(ChangesFromTheEnvironment, EndAsTheUserLeftThem) {
  const char* given = std::getenv("ZX_CHANGES_SEED");
  if (given == nullptr || *given == '\0') GTEST_SKIP() << "ZX_CHANGES_SEED names no seed";
  const std::uint64_t seed = std::strtoull(given, nullptr, 10);
  const Script script = test::random_script(seed);
  std::printf("seed %llu\n%s", static_cast<unsigned long long>(seed), test::describe(script).c_str());
  std::fflush(stdout);
  const std::string report = seed_report(seed, play(script));
  EXPECT_TRUE(report.empty()) << report;
}

// The steps of the rows, written as a user and a server would say them.
Step user(Act act, std::string folder, std::vector<std::string> subjects, std::string target = {}) {
  return {
      .act = act, .subjects = std::move(subjects), .folder = std::move(folder), .target = std::move(target)};
}
Step refuse(std::string command, std::string_view answer, int times, std::string folder = {}) {
  return {.act = Act::Refuse,
          .folder = std::move(folder),
          .command = std::move(command),
          .answer = std::string(answer),
          .times = times};
}
Step lose(std::string command, int times = 1) {
  return {.act = Act::LoseAnswer, .command = std::move(command), .times = times};
}
Step let_act(int millis) {
  return {.act = Act::LetAct, .millis = millis};
}
Step press(std::string folder = {}) {
  return {.act = Act::Press, .folder = std::move(folder)};
}
Step act(Act a, std::string folder = {}) {
  return {.act = a, .folder = std::move(folder)};
}
Step check(std::vector<std::string> subjects = {}, int millis = 0) {
  return {.act = Act::Check, .subjects = std::move(subjects), .millis = millis};
}
// Standing "for good" within a run: until the faults end.
constexpr int kUntilTheEnd = 100'000;

struct Row {
  std::string name;
  Script script;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// Many changes of every kind out of reach, two answers lost on the way back.
Script many_changes_out_of_reach() {
  Script script{ScriptServer::Full, {act(Act::OutOfReach)}, true};
  for (int n = 3; n <= 10; ++n) {
    const std::string m = fmt::format("M{:02}", n);
    script.steps.push_back(user(n % 2 ? Act::Read : Act::Star, "INBOX", {m}));
    script.steps.push_back(user(Act::Unread, "INBOX", {m}));
  }
  script.steps.push_back(user(Act::Move, "INBOX", {"M03", "M04"}, "Projets"));
  script.steps.push_back(user(Act::Star, "Projets", {"M03", "M13"}));
  script.steps.push_back(user(Act::Archive, "Projets", {"M14", "M04"}));
  script.steps.push_back(user(Act::Delete, "INBOX", {"M05"}));
  script.steps.push_back(user(Act::Read, "Archive", {"M14", "M17"}));
  script.steps.push_back(user(Act::Move, "Archive", {"M18"}, "Cible"));
  script.steps.push_back(user(Act::DeleteForGood, "Trash", {"M23"}));
  script.steps.push_back(user(Act::Star, "Cible", {"M18", "M20"}));
  script.steps.push_back(lose("UID STORE"));
  script.steps.push_back(lose("UID MOVE"));
  script.steps.push_back(act(Act::Back));
  return script;
}

std::vector<Row> rows() {
  return {
      {"ChangesInAFolderThatWillNotOpenWaitOnlyOnTheirOwn",
       {ScriptServer::Full,
        {refuse("SELECT", test::kUnavailable, 3, "Projets"), user(Act::Read, "Projets", {"M13"}),
         user(Act::Star, "Projets", {"M14"}), user(Act::Archive, "Projets", {"M14"}),
         user(Act::Read, "Projets", {"M15"}), check()},
        true}},
      {"FourFlagChangesInAFolderThatWillNotOpen",
       {ScriptServer::Full,
        {refuse("SELECT", test::kUnavailable, 4, "Projets"), user(Act::Star, "Projets", {"M13"}),
         user(Act::Unstar, "Projets", {"M13"}), user(Act::Read, "Projets", {"M13"}),
         user(Act::Star, "Projets", {"M14"}), check()},
        true}},
      {"ManyChangesOutOfReachWithTwoAnswersLost", many_changes_out_of_reach()},
      {"AChangeBesideOneRefusedForAMomentGoesAtOnce",
       {ScriptServer::Full,
        {refuse("(\\Flagged)", test::kUnavailable, kUntilTheEnd, "INBOX"), user(Act::Star, "INBOX", {"M03"}),
         let_act(2500), user(Act::Read, "INBOX", {"M05"}), user(Act::Read, "INBOX", {"M03"}),
         check({"M05"}, 15'000)},
        true}},
      {"AMoveWhoseTargetStatusComesWithoutUidnext",
       {ScriptServer::Full,
        {refuse("STATUS", test::kStatusWithoutData, kUntilTheEnd),
         user(Act::Move, "INBOX", {"M03"}, "Projets"), user(Act::Archive, "INBOX", {"M04"}), check()}}},
      {"AMoveWhoseTargetStatusIsRefusedForAMoment",
       {ScriptServer::Full,
        {refuse("STATUS", test::kServerBug, kUntilTheEnd), user(Act::Move, "INBOX", {"M03"}, "Cible"),
         check()}}},
      {"ACopyWithoutItsMarkWhoseAnswerIsLostIsMadeOnce",
       {ScriptServer::WithoutMove,
        {refuse("STATUS", "NO [NOPERM] Permission denied", kUntilTheEnd), lose("UID COPY"),
         user(Act::Move, "INBOX", {"M03"}, "Cible"), user(Act::Star, "Cible", {"M03"}), check()}}},
      {"AMessageMovedTwiceWithoutUidplusIsFoundWhereItIs",
       {ScriptServer::WithoutUidplus,
        {user(Act::Move, "INBOX", {"M04"}, "Projets"), let_act(3000), lose("UID COPY"),
         user(Act::Move, "Projets", {"M04"}, "Archive"), let_act(3000)}}},
      {"APermanentDeletionBesideATwinWithoutUidplus",
       {ScriptServer::WithoutUidplus,
        {user(Act::Delete, "INBOX", {"M03", "M06"}), let_act(3000), act(Act::OutOfReach),
         user(Act::DeleteForGood, "Trash", {"M03"}), act(Act::Back), let_act(3000)}}},
      {"AStarAfterAMoveByCopyOutlivesAPassWhileTheExpungeWaits",
       {ScriptServer::WithoutMove,
        {refuse("UID EXPUNGE", test::kUnavailable, 10), user(Act::Move, "INBOX", {"M05"}, "Projets"),
         user(Act::Star, "Projets", {"M05"}), press("Projets"), let_act(2000), press("Projets")}}},
      {"StarsAfterMovesWhoseAnswerWasLostOutliveARestart",
       {ScriptServer::Full,
        {act(Act::OutOfReach), user(Act::Move, "INBOX", {"M06", "M07"}, "Projets"),
         user(Act::Star, "Projets", {"M06", "M07"}), lose("UID MOVE"), act(Act::Back), let_act(1000),
         act(Act::Restart)}}},
      {"APressDuringARefusedLookUpListsEachMessageOnce",
       {ScriptServer::Full,
        {act(Act::RelayDown), user(Act::Archive, "Projets", {"M13", "M14", "M15"}),
         act(Act::MakeAnew, "Projets"), refuse(std::string(test::kLookUp), test::kUnavailable, 10),
         act(Act::Back), press("Projets"), let_act(1500), press("Projets"), let_act(1500)}}},
      {"AReadInAFolderMadeAnewOutlivesARestartDuringItsPass",
       {ScriptServer::Full,
        {act(Act::RelayDown), user(Act::Read, "Projets", {"M16"}), act(Act::MakeAnew, "Projets"),
         refuse(std::string(test::kLookUp), test::kServerBug, 8), act(Act::Back), press("Projets"),
         act(Act::Restart), let_act(1000)}}},
      {"ChangesAfterAMoveBesideATwinWithoutUidplus",
       {ScriptServer::WithoutUidplus,
        {user(Act::Move, "INBOX", {"M01"}, "Projets"), let_act(3000), user(Act::Star, "Projets", {"M01"}),
         let_act(3000), user(Act::Delete, "Projets", {"M01"}), let_act(3000)}}},
      {"AFolderMadeAnewWhosePassFailsKeepsItsListing",
       {ScriptServer::Full,
        {act(Act::RelayDown), act(Act::MakeAnew, "Projets"), refuse("UID SEARCH", test::kServerBug, 6),
         act(Act::Back), press("Projets"), let_act(1000)}}},
  };
}

class ChangesByRow : public test::ChangesScriptFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(ChangesByRow, EndAsTheUserLeftThem) {
  judge(GetParam().name, play(GetParam().script));
}

INSTANTIATE_TEST_SUITE_P(Rows, ChangesByRow, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace zx::mail
