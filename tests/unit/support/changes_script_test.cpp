// The scripts the random check of the user's changes draws: a seed gives the same script every time, and
// a script asks only what the window lets a user do on what the window shows, and what another client
// may do while the program cannot be acting: a model that asked more would find faults of its own.
#include "support/changes_script.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/changes_model.hpp"

namespace zx::test {
namespace {

constexpr int kSeeds = 2000;

TEST(ChangesScript, ASeedDrawsTheSameScriptEachTime) {
  for (std::uint64_t seed : {1ULL, 2ULL, 977ULL})
    EXPECT_EQ(describe(random_script(seed)), describe(random_script(seed)));
  EXPECT_NE(describe(random_script(1)), describe(random_script(2)));
}

// Answers what in `script` no user or server could do, empty when nothing.
std::string impossible(const Script& script) {
  ChangesModel model;
  bool relay_down = false;
  for (std::size_t n = 0; n < script.steps.size(); ++n) {
    const Step& step = script.steps[n];
    const std::string at = fmt::format("step {} ({}): ", n + 1, describe(step));
    if (is_users(step.act)) {
      if (step.subjects.empty()) return at + "no message";
      const std::vector<std::string> there = model.actionable_in(step.folder);
      for (const std::string& subject : step.subjects)
        if (std::ranges::find(there, subject) == there.end())
          return at + subject + " is not listed there, or a twin";
      if (step.act == Act::DeleteForGood && step.folder != kTrash)
        return at + "deleted for good outside the trash";
      if (step.act == Act::Delete && step.folder == kTrash) return at + "moved to the trash from the trash";
      if (step.act == Act::Archive && step.folder == kArchive) return at + "archived in the archive";
      if (step.act == Act::Move && (step.target == step.folder || step.target.empty())) return at + "no move";
    }
    if (step.act == Act::MakeAnew && !relay_down)
      return at + "made anew while the program may be acting on it";
    if (step.act == Act::Check) return at + "a check with the faults standing, in a drawn script";
    relay_down = step.act == Act::RelayDown || (relay_down && step.act == Act::MakeAnew);
    model.apply(step);
  }
  return {};
}

TEST(ChangesScript, DrawsOnlyWhatTheWindowAndAnotherClientMayDo) {
  int users = 0, faults = 0, restarts = 0, made_anew = 0;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    const Script script = random_script(seed);
    ASSERT_EQ(impossible(script), "") << "seed " << seed << "\n" << describe(script);
    for (const Step& step : script.steps) {
      users += is_users(step.act);
      faults += step.act == Act::LoseAnswer || step.act == Act::Refuse || step.act == Act::SessionsEnd;
      restarts += step.act == Act::Restart;
      made_anew += step.act == Act::MakeAnew;
    }
  }
  // Every kind is played, over enough seeds.
  EXPECT_GT(users, 10 * kSeeds);
  EXPECT_GT(faults, 3 * kSeeds);
  EXPECT_GT(restarts, kSeeds / 4);
  EXPECT_GT(made_anew, kSeeds / 4);
}

TEST(ChangesModel, EachChangeLeavesTheMessageAsTheWindowShowsIt) {
  ChangesModel model;
  model.apply({.act = Act::Star, .subjects = {"M03"}, .folder = "INBOX"});
  model.apply({.act = Act::Move, .subjects = {"M03"}, .folder = "INBOX", .target = "Projets"});
  model.apply({.act = Act::Read, .subjects = {"M03"}, .folder = "Projets"});
  model.apply({.act = Act::Archive, .subjects = {"M04"}, .folder = "INBOX"});
  model.apply({.act = Act::Delete, .subjects = {"M05", "M06"}, .folder = "INBOX"});
  model.apply({.act = Act::DeleteForGood, .subjects = {"M06"}, .folder = "Trash"});
  const PlacesBySubject expected = model.expected();
  EXPECT_EQ(expected.at("M03"), Places{"Projets \\Seen \\Flagged"});
  EXPECT_EQ(expected.at("M04"), Places{"Archive"});
  EXPECT_EQ(expected.at("M05"), Places{"Trash"});
  EXPECT_EQ(expected.at("M06"), Places{});
  // The twin of M01 stays where it was, whatever is done to M01.
  EXPECT_EQ(expected.at("J01"), Places{"Projets"});
  EXPECT_EQ(std::ranges::count(model.actionable_in("Projets"), "J01"), 0);
}

}  // namespace
}  // namespace zx::test
