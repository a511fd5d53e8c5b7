#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mail/store/search/bm25_with_size.hpp"
#include "mail/store/search/search.hpp"
#include "support/message_store_fixture.hpp"

namespace zx::mail {
namespace {

using Ids = std::vector<std::string>;

// 120 messages whose scores for "facture" take few distinct values, so long runs of equal scores
// meet every limit; bodies of different lengths and repeats, and a second word in some.
class SearchRanking : public ::testing::Test {
 protected:
  SearchRanking() {
    s.add_account("acc", "moi@exemple.ch");
    s.add_folder("inbox", "acc", "inbox");
    for (std::uint32_t uid = 1; uid <= 120; ++uid) {
      ParsedMessage m = test::MessageStore::message("acc", "inbox", uid);
      m.id = fmt::format("m{:03}", uid);
      m.received_at = 1700000000 + (uid * 7919) % 500;  // dates unrelated to the order of storing
      m.subject = uid % 3 == 0 ? "Facture" : "Rappel";
      m.body_text = "";
      for (std::uint32_t i = 0; i < uid % 4; ++i) m.body_text += "facture ";
      if (uid % 5 == 0) m.body_text += "paiement recu le mardi";
      if (uid % 7 == 0) m.from_name = "Fabienne Faure";
      s.store(m);
    }
  }

  Ids search(std::string_view text, std::uint32_t limit) {
    auto result = search_messages(s.db(), text, std::nullopt, std::nullopt, "all", limit);
    EXPECT_TRUE(result.has_value()) << result.error();
    Ids ids;
    for (const auto& item : result.value_or(SearchResultDto{}).items) ids.push_back(item.id);
    return ids;
  }

  // FTS5's own bm25() beside ours for every match; both as text so a failure shows the numbers.
  std::vector<std::pair<double, double>> both_scores(std::string_view match) {
    auto guard = lock_mail_db(s.db());
    EXPECT_TRUE(guard.has_value());
    auto statement = guard->connection().prepare(fmt::format(
        "SELECT bm25(messages_fts), {}(messages_fts, d.sz) FROM messages_fts "
        "LEFT JOIN messages_fts_docsize d ON d.id = messages_fts.rowid WHERE messages_fts MATCH ?1",
        kBm25WithSize));
    EXPECT_TRUE(statement.has_value());
    statement->bind_all(std::string(match));
    auto rows =
        core::collect_rows(*statement, [](core::RowReader& r) { return std::pair(r.real(0), r.real(1)); });
    EXPECT_TRUE(rows.has_value()) << test::error_text(rows);
    return rows.value_or(std::vector<std::pair<double, double>>{});
  }

  test::MessageStore s;
};

TEST_F(SearchRanking, ScoresEqualFts5Bm25Exactly) {
  for (const char* match : {"\"facture\"*", "\"f\"*", "\"fa\"*", "\"facture\"* AND \"paiement\"*",
                            "\"fabienne\"* AND \"f\"*", "\"rappel\"*", "\"mardi\"*"}) {
    const auto scores = both_scores(match);
    EXPECT_FALSE(scores.empty()) << match;
    for (const auto& [fts5, ours] : scores) EXPECT_EQ(fts5, ours) << match;
  }
}

TEST_F(SearchRanking, WordsAloneOrderAsTheFilteredFormAtEveryLimit) {
  // A date filter that keeps everything sends the same words through FTS5's bm25() in one query,
  // which is the reference order: best score, then newest.
  for (const char* words : {"facture", "f", "fa", "facture paiement", "rappel"}) {
    for (std::uint32_t limit : {1u, 2u, 5u, 17u, 40u, 150u}) {
      EXPECT_EQ(search(words, limit), search(std::string(words) + " after:2000-01-01", limit))
          << words << " limit " << limit;
    }
  }
}

TEST_F(SearchRanking, MissingSizeRecordIsAnErrorNotAMissingHit) {
  s.exec("DELETE FROM messages_fts_docsize WHERE id = (SELECT rowid FROM messages WHERE id = 'm003')");
  EXPECT_FALSE(search_messages(s.db(), "facture", std::nullopt, std::nullopt, "all", 10).has_value());
}

}  // namespace
}  // namespace zx::mail
