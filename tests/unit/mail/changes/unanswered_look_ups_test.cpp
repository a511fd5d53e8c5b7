#include "mail/changes/unanswered_look_ups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zx::mail {
namespace {

constexpr std::size_t kFull = 100;

// Each case on its own account: what one remembers is never another's.
struct Case {
  std::string account;
  int times_unanswered;           // its exchange left unanswered that many times, the id in it
  std::vector<LookUpTurn> turns;  // the id's turns asked one after another after the last, nothing answered
};

// An id left unanswered is left waiting the next time, then asked in a group half as large, and so on down
// to one; the others of its group are treated alike: which of them ended the session is not known.
TEST(UnansweredLookUps, AnIdLeftUnansweredWaitsOnceThenGoesInAGroupHalfAsLarge) {
  const std::vector<Case> cases = {
      {"never", 0, {{false, kFull}, {false, kFull}}},
      {"once", 1, {{true, 50}, {false, 50}}},
      {"twice", 2, {{true, 25}, {false, 25}}},
      {"often", 9, {{true, 1}, {false, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    for (int n = 0; n < c.times_unanswered; ++n)
      note_look_ups_unanswered(c.account, "Projets", std::vector<std::string>{"<a@x>", "<id@x>", "<b@x>"});
    EXPECT_EQ(look_up_left_unanswered(c.account, "Projets", "<id@x>"), c.times_unanswered > 0);
    for (const LookUpTurn& turn : c.turns)
      EXPECT_EQ(look_up_turn(c.account, "Projets", "<id@x>", kFull), turn);
    EXPECT_EQ(look_up_turn(c.account, "Autre", "<id@x>", kFull), (LookUpTurn{false, kFull}))
        << "another folder's id";
  }
}

TEST(UnansweredLookUps, AnAnswerPutsTheIdBackInFullGroups) {
  note_look_ups_unanswered("answered", "Projets", std::vector<std::string>{"<id@x>"});
  ASSERT_EQ(look_up_turn("answered", "Projets", "<id@x>", kFull), (LookUpTurn{true, 50}));
  note_look_up_answered("answered", "Projets", "<id@x>");
  EXPECT_FALSE(look_up_left_unanswered("answered", "Projets", "<id@x>"));
  EXPECT_EQ(look_up_turn("answered", "Projets", "<id@x>", kFull), (LookUpTurn{false, kFull}));
  note_look_ups_unanswered("answered", "Projets", std::vector<std::string>{"<id@x>"});
  EXPECT_EQ(look_up_turn("answered", "Projets", "<id@x>", kFull), (LookUpTurn{true, 50}))
      << "unanswered again";
}

}  // namespace
}  // namespace zx::mail
