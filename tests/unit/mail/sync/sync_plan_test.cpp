// The search a folder pass makes, decided from its cursor and what SELECT reported.
#include "mail/sync/sync_plan.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace zx::mail {
namespace {

constexpr std::int64_t kMarch5Noon2026 = 1'772'712'000;  // 2026-03-05 12:00:00 UTC
// Half past midnight UTC: a date taken in a time zone west of UTC would fall a day early,
// 01-Jan-2026 instead of 02-Jan-2026 once the 7 days are off.
constexpr std::int64_t kJan9At0030In2026 = 1'767'918'600;

SyncCursor cursor(std::uint32_t validity, std::uint32_t last_uid) {
  SyncCursor c;
  c.uid_validity = validity;
  c.last_uid = last_uid;
  return c;
}

TEST(ImapSearchDate, WritesTheUtcDateWithEnglishMonth) {
  EXPECT_EQ(imap_search_date(kMarch5Noon2026 - 90 * 86'400), "05-Dec-2025");
  EXPECT_EQ(imap_search_date(kJan9At0030In2026 - 7 * 86'400), "02-Jan-2026");
  EXPECT_EQ(imap_search_date(0), "01-Jan-1970");
  // Out of the four-digit calendar: today's date rather than a malformed search key.
  EXPECT_EQ(imap_search_date(std::numeric_limits<std::int64_t>::max()).size(), 11u);
  EXPECT_EQ(imap_search_date(std::numeric_limits<std::int64_t>::min()).size(), 11u);
}

// A reset needs a nonzero stored validity and a different reported one. A pass is initial after a
// reset, without a cursor, or with validity 0. A start of 0 searches by date, even when the pass
// is not initial; any other start searches from the next UID, except 4294967295, where adding one
// would wrap to 0.
TEST(PlanSync, DecisionTable) {
  struct Case {
    const char* name;
    std::optional<SyncCursor> cursor;
    std::optional<std::uint32_t> selected;
    bool reset, initial;
    std::uint32_t start;
    std::string criteria;
  };
  // Noon on 5 March less the 90 days given to plan_sync below.
  const std::string since = "SINCE 05-Dec-2025 UNDELETED";
  const std::vector<Case> cases = {
      {"no cursor", std::nullopt, 7, false, true, 0, since},
      {"same validity, cursor at 50", cursor(7, 50), 7, false, false, 50, "UID 51:*"},
      {"same validity, top UID", cursor(7, 4294967295u), 7, false, false, 4294967295u, "UID 4294967295:*"},
      {"same validity, cursor at 0", cursor(7, 0), 7, false, false, 0, since},
      {"new validity", cursor(7, 50), 8, true, true, 0, since},
      {"no validity reported keeps the folder", cursor(7, 50), std::nullopt, false, false, 50, "UID 51:*"},
      {"no validity and no cursor", std::nullopt, std::nullopt, false, true, 0, since},
      // Only failed passes so far: still a first synchronisation, and nothing local to throw away.
      {"failures only", cursor(0, 0), 7, false, true, 0, since},
      {"failures only, no validity", cursor(0, 0), std::nullopt, false, true, 0, since},
  };
  for (const Case& c : cases) {
    const SyncPlan plan = plan_sync(c.cursor, c.selected, 90, kMarch5Noon2026);
    EXPECT_EQ(plan.reset_folder, c.reset) << c.name;
    EXPECT_EQ(plan.initial_pass, c.initial) << c.name;
    EXPECT_EQ(plan.start_uid, c.start) << c.name;
    EXPECT_EQ(plan.criteria, c.criteria) << c.name;
  }
  // The stored validity stands in for an unreported one; failing that it is 1, since a stored 0
  // would read as a folder never synchronised.
  EXPECT_EQ(pass_uid_validity(cursor(7, 50), std::nullopt), 7u);
  EXPECT_EQ(pass_uid_validity(std::nullopt, std::nullopt), 1u);
  EXPECT_EQ(pass_uid_validity(cursor(0, 0), std::nullopt), 1u);
}

TEST(UidsToFetch, DropsUidsAtOrBelowTheStartAndSorts) {
  // In IMAP "51:*" still matches the highest message when its UID is below 51, so a folder with
  // nothing new answers 50 again.
  EXPECT_EQ(uids_to_fetch({50}, 50, false), std::vector<std::uint32_t>{});
  // 49 is below the start, and the repeated 52 is kept once.
  EXPECT_EQ(uids_to_fetch({60, 52, 49, 52, 51}, 50, false), (std::vector<std::uint32_t>{51, 52, 60}));
}

TEST(UidsToFetch, AnInitialPassKeepsTheHighest120) {
  std::vector<std::uint32_t> found(121);
  std::iota(found.rbegin(), found.rend(), 1u);  // 121 .. 1, as a server may list them
  const auto capped = uids_to_fetch(found, 0, true);
  ASSERT_EQ(capped.size(), 120u);
  EXPECT_EQ(capped.front(), 2u);
  EXPECT_EQ(capped.back(), 121u);
  // Exactly 120 loses nothing.
  EXPECT_EQ(uids_to_fetch(std::vector<std::uint32_t>(capped), 0, true).size(), 120u);
  // Later passes have no cap, so no new message is skipped.
  EXPECT_EQ(uids_to_fetch(found, 0, false).size(), 121u);
}

}  // namespace
}  // namespace zx::mail
