/*
 * Holds the searches that spread work over several connections to the result of the plain one-pass
 * search: the same rowids with exactly equal scores. One form divides the rowids into ranges, the
 * other counts the phrases of a query separately. The fixture stores 60 messages, then locks the
 * store and opens readers beside its own connection. The last test checks the division into ranges
 * alone, without a database.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "mail/store/search/scored_matches.hpp"
#include "mail/store/search/search_readers.hpp"
#include "support/message_store_fixture.hpp"

namespace zx::mail {
namespace {

// The outermost ranges extend to these limits, so a rowid outside the first and last given still
// belongs to a range.
constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

// Equal scores come in no particular order; sorted by rowid within a score, two lists compare.
std::vector<std::pair<double, std::int64_t>> comparable(
    const core::SqliteResult<std::vector<ScoredHit>>& hits) {
  EXPECT_TRUE(hits.has_value()) << (hits ? "" : hits.error().message);
  std::vector<std::pair<double, std::int64_t>> out;
  for (const ScoredHit& hit : hits.value_or(std::vector<ScoredHit>{})) out.emplace_back(hit.score, hit.rowid);
  // Sorting evens out the order only. Where a limit cuts through tied rows, both searches must
  // still have kept the same rowids to compare equal.
  std::sort(out.begin(), out.end());
  return out;
}

// 60 messages of a few shapes repeated in turn, so every rowid range holds rows tied with rows of
// the others, whatever the limit.
class SearchRanges : public ::testing::Test {
 protected:
  // Subject, number of repeats and the extra words follow the uid modulo 4, 3 and 5. Uid 20 gets
  // the subject "Facture", two repeats and the Fabienne text; uids 1 and 58 share the subject
  // "Rappel" and one repeat, though they lie at opposite ends.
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

  // The store's own connection first, then `count` readers; the store stays locked meanwhile.
  std::vector<core::Connection*> connections(std::size_t count) {
    guard_.emplace(lock_mail_db(s.db()).value());
    readers_ = SearchReaders::open(guard_->connection().handle(), count);
    EXPECT_TRUE(readers_);
    std::vector<core::Connection*> all{&guard_->connection()};
    if (readers_) {
      for (core::Connection& reader : readers_->connections()) all.push_back(&reader);
    }
    return all;
  }

  // Members are destroyed in reverse order: the readers go first, then the lock, and the store
  // last.
  test::MessageStore s;

 private:
  std::optional<MailDbGuard> guard_;
  std::unique_ptr<SearchReaders> readers_;
};

TEST_F(SearchRanges, RangesKeepTheOnePassHitsAndScores) {
  // The local variable hides the method of the same name, so this-> is needed to call it.
  const auto connections = this->connections(3);
  ASSERT_EQ(connections.size(), 4u);
  core::Connection& main = *connections[0];
  for (const char* phrase : {"\"facture\"*", "\"f\"*", "\"rappel\"*", "\"fabienne\"*", "\"absent\"*"}) {
    // With 60 messages stored, 200 cuts nothing off, while the small limits fall inside runs of
    // equal scores. The phrase "absent" covers the case of no hit.
    for (std::uint32_t limit : {1u, 2u, 7u, 20u, 200u}) {
      const auto one_pass = comparable(scored_matches(main, phrase, limit));
      for (std::size_t parts : {1u, 2u, 4u}) {
        // In four parts the ranges end at 15, 30 and 45, and the last one is open upwards.
        const auto ranges = split_rowids(1, 60, parts);
        EXPECT_EQ(comparable(scored_phrase_in_ranges(connections, phrase, limit, ranges)), one_pass)
            << phrase << " limit " << limit << " in " << parts;
      }
    }
  }
}

TEST_F(SearchRanges, CountsAsideKeepTheOnePassHitsAndScores) {
  const auto connections = this->connections(3);
  ASSERT_EQ(connections.size(), 4u);
  // The deadline is a minute away so that it does not influence the outcome.
  const auto far = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  const std::vector<std::vector<std::string>> queries = {
      {"\"facture\"*", "\"fabienne\"*"},
      {"\"f\"*", "\"rappel\"*", "\"paye\"*"},
      {"\"facture\"*", "\"absent\"*"},
  };
  for (const auto& phrases : queries) {
    // The joined expression has to contain the very phrases that are counted, since the scores
    // depend on how many rows hold each phrase.
    const std::string match = fmt::format("{}", fmt::join(phrases, " AND "));
    for (std::uint32_t limit : {1u, 3u, 20u, 200u}) {
      EXPECT_EQ(comparable(scored_with_counts_aside(connections, phrases, match, limit, far)),
                comparable(scored_matches(*connections[0], match, limit)))
          << match << " limit " << limit;
    }
  }
}

TEST_F(SearchRanges, AFailedCountFailsTheSearchRatherThanScoringWithout) {
  const auto connections = this->connections(2);
  ASSERT_EQ(connections.size(), 3u);
  // The second phrase is broken MATCH syntax, while the full expression passed below is valid.
  // Only the separate count can fail, and that must surface as an error.
  const std::vector<std::string> phrases = {"\"facture\"*", "\"rappel\" AND ("};
  const auto far = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  EXPECT_FALSE(scored_with_counts_aside(connections, phrases, "\"facture\"* AND \"rappel\"*", 10, far));
}

// Kept readers must not hold on to the state of their previous search.
TEST_F(SearchRanges, KeptReadersSeeWritesMadeSinceTheirLastSearch) {
  const auto connections = this->connections(1);
  ASSERT_EQ(connections.size(), 2u);
  core::Connection& main = *connections[0];
  const auto ranges = split_rowids(1, 60, 2);
  EXPECT_TRUE(comparable(scored_phrase_in_ranges(connections, "\"relance\"*", 10, ranges)).empty());
  // Stored second and second to last, the two messages fall into different halves, 30 being the
  // border. Both ranges must therefore see the write, including the one a reader searched before
  // it.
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
  // Ten rows in three parts give 4, 3 and 3, the remainder going to the front. Two rows in four
  // parts give only two ranges, so none is empty, and a count of 0 still gives one range over
  // everything.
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
