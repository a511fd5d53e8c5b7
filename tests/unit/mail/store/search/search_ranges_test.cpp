#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "mail/store/search/scored_matches.hpp"
#include "mail/store/search/search_readers.hpp"
#include "support/message_store_fixture.hpp"

namespace zx::mail {
namespace {

constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

// Equal scores come in no particular order; sorted by rowid within a score, two lists compare.
std::vector<std::pair<double, std::int64_t>> comparable(
    const core::SqliteResult<std::vector<ScoredHit>>& hits) {
  EXPECT_TRUE(hits.has_value()) << (hits ? "" : hits.error().message);
  std::vector<std::pair<double, std::int64_t>> out;
  for (const ScoredHit& hit : hits.value_or(std::vector<ScoredHit>{})) out.emplace_back(hit.score, hit.rowid);
  std::sort(out.begin(), out.end());
  return out;
}

// 60 messages of a few shapes repeated in turn, so every rowid range holds rows tied with rows of
// the others, whatever the limit.
class SearchRanges : public ::testing::Test {
 protected:
  SearchRanges() {
    s.add_account("acc", "moi@exemple.ch");
    s.add_folder("inbox", "acc", "inbox");
    for (std::uint32_t uid = 1; uid <= 60; ++uid) {
      ParsedMessage m = test::MessageStore::message("acc", "inbox", uid);
      m.id = fmt::format("r{:02}", uid);
      m.subject = uid % 4 == 0 ? "Facture" : "Rappel";
      m.body_text = "";
      for (std::uint32_t i = 0; i < uid % 3; ++i) m.body_text += "facture ";
      if (uid % 5 == 0) m.body_text += "fabienne a paye";
      s.store(m);
    }
  }

  test::MessageStore s;
};

TEST_F(SearchRanges, RangesKeepTheOnePassHitsAndScores) {
  auto guard = lock_mail_db(s.db());
  ASSERT_TRUE(guard.has_value());
  core::Connection& main = guard->connection();
  auto readers = SearchReaders::open(main.handle(), 3);
  ASSERT_TRUE(readers);
  std::vector<core::Connection*> connections{&main};
  for (core::Connection& reader : readers->connections()) connections.push_back(&reader);
  for (const char* phrase : {"\"facture\"*", "\"f\"*", "\"rappel\"*", "\"fabienne\"*", "\"absent\"*"}) {
    for (std::uint32_t limit : {1u, 2u, 7u, 20u, 200u}) {
      const auto one_pass = comparable(scored_matches(main, phrase, limit));
      for (std::size_t parts : {1u, 2u, 4u}) {
        const auto ranges = split_rowids(1, 60, parts);
        EXPECT_EQ(comparable(scored_phrase_in_ranges(connections, phrase, limit, ranges)), one_pass)
            << phrase << " limit " << limit << " in " << parts;
      }
    }
  }
}

// Kept readers must not hold on to the state of their previous search.
TEST_F(SearchRanges, KeptReadersSeeWritesMadeSinceTheirLastSearch) {
  auto guard = lock_mail_db(s.db());
  ASSERT_TRUE(guard.has_value());
  core::Connection& main = guard->connection();
  auto readers = SearchReaders::open(main.handle(), 1);
  ASSERT_TRUE(readers);
  std::vector<core::Connection*> connections{&main, &readers->connections()[0]};
  const auto ranges = split_rowids(1, 60, 2);
  EXPECT_TRUE(comparable(scored_phrase_in_ranges(connections, "\"relance\"*", 10, ranges)).empty());
  ASSERT_TRUE(main.exec("UPDATE messages SET subject = 'Relance' WHERE id IN ('r02', 'r59')").has_value());
  const auto after = comparable(scored_phrase_in_ranges(connections, "\"relance\"*", 10, ranges));
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after, comparable(scored_matches(main, "\"relance\"*", 10)));
}

TEST(SplitRowids, CoversEveryRowInNearlyEqualRanges) {
  struct Case {
    std::int64_t first, last;
    std::size_t count;
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
  };
  const Case cases[] = {
      {1, 10, 3, {{kLowest, 4}, {5, 7}, {8, kHighest}}},
      {1, 8, 4, {{kLowest, 2}, {3, 4}, {5, 6}, {7, kHighest}}},
      {5, 6, 4, {{kLowest, 5}, {6, kHighest}}},
      {7, 7, 0, {{kLowest, kHighest}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const RowidRange& range : split_rowids(c.first, c.last, c.count))
      got.emplace_back(range.first, range.last);
    EXPECT_EQ(got, c.expected) << c.first << ".." << c.last << " in " << c.count;
  }
}

}  // namespace
}  // namespace zx::mail
