// A copy left waiting is tried again after pauses that double, a bounded number of times.
#include "mail/outbox/waiting_copy_retry.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Pause = std::optional<std::chrono::milliseconds>;

TEST(WaitingCopyRetry, PausesDoubleUntilTheTriesAreSpent) {
  const CopyRetryPauses pauses{.first = 10s, .retries = 4};
  const std::pair<int, Pause> cases[] = {
      {0, std::nullopt}, {1, 10s}, {2, 20s}, {3, 40s}, {4, 80s}, {5, std::nullopt}, {-1, std::nullopt},
  };
  for (const auto& [retry, pause] : cases) EXPECT_EQ(copy_retry_pause(pauses, retry), pause) << retry;
  // The program's: a few minutes in all, never endless.
  std::chrono::milliseconds total{0};
  for (int retry = 1; const auto pause = copy_retry_pause(CopyRetryPauses{}, retry); ++retry) total += *pause;
  EXPECT_GT(total, 1min);
  EXPECT_LT(total, 30min);
}

}  // namespace
}  // namespace zx::mail
