// When a waiting change is told: once it has waited through its round of tries, counted, or as long as that
// round takes when its tries came late (the player busy with many others); a start begins the round again.
#include "mail/store/journal/journal_pace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/store/journal/journal_changes.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

// The first pause of 2 s, doubling up to 5 s; told at the third try: a round of 2 + 4 s.
const ChangePauses kPauses{2s, 5s};
constexpr int kToldAfter = 3;

class JournalPace : public test::MailDbFixture {
 protected:
  JournalPace() {
    add_account("a", "a@zerbanix.test");
    auto seq = save_waiting_server_change(db_, {0,
                                                "a",
                                                folder_id("a", "inbox"),
                                                std::string(kWaitingFlags),
                                                "+FLAGS.SILENT (\\Seen)",
                                                {{"m1", 1, 42}}});
    EXPECT_TRUE(seq);
    seq_ = seq.value_or(0);
  }

  // A try of the change at `now_ms` (from the test's zero) that leaves it waiting; answers whether it is
  // told.
  bool tried_at(std::int64_t now_ms) {
    const std::vector<ChangeWait> waits{{seq_, "NO [UNAVAILABLE]", "Projets ferme", false}};
    auto noted = note_changes_wait(db_, waits, kPauses, kToldAfter, kEpoch + now_ms);
    EXPECT_TRUE(noted);
    return noted && noted->told;
  }

  static constexpr std::int64_t kEpoch = 1'800'000'000'000;
  std::int64_t seq_ = 0;
};

TEST(RoundOfPauses, IsThePausesBeforeTheTryEachCappedAtTheLongest) {
  EXPECT_EQ(round_of_pauses(kPauses, 1), 0ms);
  EXPECT_EQ(round_of_pauses(kPauses, 3), 6s);
  EXPECT_EQ(round_of_pauses(kPauses, 5), 16s) << "2 + 4 + 5 + 5";
}

TEST_F(JournalPace, AChangeIsToldAfterItsRoundOfTriesOrAsLongAsItTakes) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> tries;  // the times of its tries, ms
    std::vector<bool> told;           // at each
    bool restart_before_last = false;
  };
  const std::vector<Case> cases = {
      {"tries on time", {0, 2000, 6000}, {false, false, true}},
      {"a second try late", {0, 20000}, {false, true}},
      {"a second try a little late", {0, 5999, 7000}, {false, false, true}},
      {"a start begins the round again", {0, 20000}, {false, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("UPDATE journal_changes SET tries = 0, next_try_at = 0, first_tried_at = 0, waiting_fr = NULL");
    for (std::size_t i = 0; i < c.tries.size(); ++i) {
      if (c.restart_before_last && i + 1 == c.tries.size()) {
        ASSERT_TRUE(hold_every_waiting_server_change(db_));
      }
      EXPECT_EQ(tried_at(c.tries[i]), c.told[i]) << "at try " << i + 1;
    }
  }
}

}  // namespace
}  // namespace zx::mail
