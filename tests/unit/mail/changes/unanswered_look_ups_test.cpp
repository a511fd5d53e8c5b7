#include "mail/changes/unanswered_look_ups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zx::mail {
namespace {

// Each case on its own account: what one remembers is never another's.
struct Case {
  std::string account;
  std::vector<std::string> unanswered;  // the exchange left unanswered, with the id in it
  std::vector<LookUpTurn> turns;        // the id's turns asked one after another, nothing answered
};

// An id left unanswered, in a group or alone, is left waiting the next time, then asked alone; again
// unanswered alone, the same again. The others of its group are treated alike: which of them ended the
// session is not known.
TEST(UnansweredLookUps, AnIdLeftUnansweredWaitsOnceThenGoesAlone) {
  const std::vector<Case> cases = {
      {"in-group", {"<a@x>", "<id@x>", "<b@x>"}, {LookUpTurn::NotNow, LookUpTurn::Alone, LookUpTurn::Alone}},
      {"alone", {"<id@x>"}, {LookUpTurn::NotNow, LookUpTurn::Alone}},
      {"never", {}, {LookUpTurn::InGroup, LookUpTurn::InGroup}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    if (!c.unanswered.empty()) note_look_ups_unanswered(c.account, "Projets", c.unanswered);
    EXPECT_EQ(look_up_left_unanswered(c.account, "Projets", "<id@x>"), !c.unanswered.empty());
    for (const LookUpTurn turn : c.turns) EXPECT_EQ(look_up_turn(c.account, "Projets", "<id@x>"), turn);
    EXPECT_EQ(look_up_turn(c.account, "Autre", "<id@x>"), LookUpTurn::InGroup) << "another folder's id";
  }
}

TEST(UnansweredLookUps, AnAnswerPutsTheIdBackInItsGroups) {
  note_look_ups_unanswered("answered", "Projets", std::vector<std::string>{"<id@x>"});
  ASSERT_EQ(look_up_turn("answered", "Projets", "<id@x>"), LookUpTurn::NotNow);
  note_look_up_answered("answered", "Projets", "<id@x>");
  EXPECT_FALSE(look_up_left_unanswered("answered", "Projets", "<id@x>"));
  EXPECT_EQ(look_up_turn("answered", "Projets", "<id@x>"), LookUpTurn::InGroup);
  note_look_ups_unanswered("answered", "Projets", std::vector<std::string>{"<id@x>"});
  EXPECT_EQ(look_up_turn("answered", "Projets", "<id@x>"), LookUpTurn::NotNow) << "unanswered again";
}

}  // namespace
}  // namespace zx::mail
