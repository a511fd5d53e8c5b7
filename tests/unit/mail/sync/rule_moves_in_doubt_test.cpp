// When a rule's move that keeps losing its connection is tried again: further apart after each loss,
// never past the span after its first loss, and no more once that span is over.
#include "mail/sync/rule_moves_in_doubt.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace zx::mail {
namespace {

TEST(RuleMoveRetries, AreSpacedOutAndEndWithTheSpan) {
  constexpr std::int64_t first = 1'000'000;
  constexpr std::int64_t span_end = first + 15 * 60;
  struct Case {
    std::int64_t tries;
    std::int64_t now;
    std::optional<std::int64_t> next;
  };
  const Case cases[] = {
      {2, first + 2, first + 7},           // the second loss: a few seconds on
      {3, first + 7, first + 17},          // twice as far after each further loss
      {4, first + 17, first + 37},         //
      {9, first + 600, span_end},          // the last try comes at the span's end
      {60, span_end - 1, span_end},        // however many losses
      {9, span_end, std::nullopt},         // a loss at the end gives it up
      {2, span_end + 3600, std::nullopt},  // as does one long after (a restart)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tries " << c.tries << " at +" << c.now - first);
    EXPECT_EQ(next_rule_move_try_at(first, c.tries, c.now), c.next);
  }
}

}  // namespace
}  // namespace zx::mail
