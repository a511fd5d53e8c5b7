/*
 * Checks the limits on external opens with times passed in as milliseconds, so nothing has to
 * wait. Refused attempts leave no trace: 101 000 is admitted although 100 999 was just refused.
 */
#include "shell/external_open_log.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zx::shell {
namespace {

struct Attempt {
  std::uint64_t at_ms;
  bool admitted;
};

void expect_sequence(const std::vector<Attempt>& attempts) {
  ExternalOpenLog log;
  for (const Attempt& attempt : attempts) {
    EXPECT_EQ(log.admit(attempt.at_ms), attempt.admitted) << "at " << attempt.at_ms;
  }
}

TEST(ExternalOpenLog, AdmitsOnePerSecond) {
  expect_sequence({{100'000, true}, {100'999, false}, {101'000, true}});
}

TEST(ExternalOpenLog, AdmitsThreeInThirtySecondsUntilTheOldestIsOlderThanThat) {
  // At 130 001 the first entry is 30 001 ms old and drops out, which leaves two.
  expect_sequence({{100'000, true},
                   {102'000, true},
                   {104'000, true},
                   {106'000, false},
                   {130'000, false},  // the oldest is exactly 30 000 ms old: it stays
                   {130'001, true}});
}

TEST(ExternalOpenLog, AnEmptiedLogAdmitsAtOnce) {
  expect_sequence({{100'000, true}, {200'000, true}, {200'500, false}});
}

TEST(ExternalOpenLog, ClockGoingBackCountsEntriesAsNew) {
  // An unsigned 90 000 - 100 000 would wrap to a huge age and admit the second attempt.
  expect_sequence({{100'000, true}, {90'000, false}, {101'000, true}});
}

}  // namespace
}  // namespace zx::shell
