#include "mail/store/search/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "mail/store/message_attachments.hpp"
#include "mail/store/message_rows.hpp"
#include "mail/store/search/bm25_with_size.hpp"
#include "mail/store/search/fts_match.hpp"
#include "mail/store/search/search_query.hpp"
#include "mail/store/search/search_where.hpp"

namespace zx::mail {
namespace {

// A search of free words alone ranks every match by bm25, then by date. Reading the date means
// reading each matching row (its late columns lie past the body, in overflow pages), which for a
// common word is most of the mailbox. So the index alone first ranks the matches; only those whose
// score reaches the limit-th best (ties included) can be in the answer, and only they are read and
// put in final order. Same rows, same order as the one-query form.
struct RankedHit {
  std::int64_t rowid = 0;
  std::int64_t score_rank = 0;  // equal bm25 scores share a rank
};

struct ScoredHit {
  std::int64_t rowid = 0;
  double score = 0;
};

// The best `limit` hits seen so far and every hit tied with the worst of them. Pruned as it grows, so
// a common word does not build (and page in) a list of the whole mailbox.
class BestHits {
 public:
  explicit BestHits(std::size_t limit) : limit_(limit) {}

  void add(ScoredHit hit) {
    if (cut_ && hit.score > *cut_) return;
    hits_.push_back(hit);
    if (hits_.size() >= 4 * limit_ + 64) prune();
  }

  // Best first; equal scores keep no particular order.
  std::vector<ScoredHit> take() {
    prune();
    std::sort(hits_.begin(), hits_.end(), by_score);
    return std::move(hits_);
  }

 private:
  static bool by_score(const ScoredHit& a, const ScoredHit& b) { return a.score < b.score; }

  void prune() {
    if (hits_.size() <= limit_) return;
    std::nth_element(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(limit_ - 1), hits_.end(),
                     by_score);
    cut_ = hits_[limit_ - 1].score;
    std::erase_if(hits_, [&](const ScoredHit& hit) { return hit.score > *cut_; });
  }

  std::size_t limit_;
  std::optional<double> cut_;  // no later hit scoring above it can be among the best
  std::vector<ScoredHit> hits_;
};

// The size record is joined in rather than looked up by FTS5 for each match (see bm25_with_size).
// LEFT JOIN: a match without one is an error, as with bm25(), not a silently missing hit.
core::SqliteResult<std::vector<ScoredHit>> scored_matches(core::Connection& c, const std::string& match,
                                                          std::uint32_t limit) {
  auto statement = c.prepare_cached(
      fmt::format("SELECT messages_fts.rowid, {}(messages_fts, d.sz) FROM messages_fts "
                  "LEFT JOIN messages_fts_docsize d ON d.id = messages_fts.rowid WHERE messages_fts MATCH ?1",
                  kBm25WithSize));
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(match);
  BestHits best(limit);
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return best.take();
    core::RowReader reader(*statement);
    const ScoredHit hit{reader.integer(0), reader.real(1)};
    if (reader.failure()) return std::unexpected(*reader.failure());
    best.add(hit);
  }
}

core::SqliteResult<std::vector<RankedHit>> best_hits(core::Connection& c, const std::string& match,
                                                     std::uint32_t limit) {
  auto scored = scored_matches(c, match, limit);
  if (!scored) return std::unexpected(scored.error());
  std::vector<RankedHit> hits;
  for (std::size_t i = 0; i < scored->size(); ++i) {
    const bool new_score = i > 0 && (*scored)[i].score != (*scored)[i - 1].score;
    hits.push_back({(*scored)[i].rowid, i == 0 ? 0 : hits.back().score_rank + (new_score ? 1 : 0)});
  }
  return hits;
}

std::string hits_json(const std::vector<RankedHit>& hits) {
  std::string json = "[";
  for (const RankedHit& hit : hits) {
    if (json.size() > 1) json.push_back(',');
    json += fmt::format("[{},{}]", hit.rowid, hit.score_rank);
  }
  json.push_back(']');
  return json;
}

core::SqliteResult<std::vector<MessageSummaryDto>> read_ranked_hits(core::Connection& c,
                                                                    const std::string& match,
                                                                    std::uint32_t limit) {
  auto hits = best_hits(c, match, limit);
  if (!hits) return std::unexpected(hits.error());
  auto statement = c.prepare_cached(
      fmt::format("SELECT {} FROM json_each(?1) h JOIN messages m ON m.rowid = json_extract(h.value, '$[0]') "
                  "JOIN folders f ON f.id = m.folder_id ORDER BY json_extract(h.value, '$[1]'), "
                  "m.received_at DESC LIMIT ?2",
                  kSummaryColumns));
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(hits_json(*hits), static_cast<std::int64_t>(limit));
  return core::collect_rows(*statement, map_message_summary_row);
}

std::string search_sql(bool full_text, const SqlWhere& where) {
  if (full_text) {
    return fmt::format(
        "SELECT {} FROM messages_fts JOIN messages m ON m.rowid = messages_fts.rowid "
        "JOIN folders f ON f.id = m.folder_id WHERE {} ORDER BY bm25(messages_fts), m.received_at DESC LIMIT "
        "?",
        kSummaryColumns, where.text());
  }
  return fmt::format(
      "SELECT {} FROM messages m JOIN folders f ON f.id = m.folder_id WHERE {} ORDER BY m.received_at DESC "
      "LIMIT ?",
      kSummaryColumns, where.text());
}

core::SqliteResult<std::vector<MessageSummaryDto>> read_filtered(core::Connection& c, bool full_text,
                                                                 const SqlWhere& where, std::uint32_t limit) {
  auto statement = c.prepare_cached(search_sql(full_text, where));
  if (!statement) return std::unexpected(statement.error());
  statement->bind(bind_values(*statement, where.values), static_cast<std::int64_t>(limit));
  return core::collect_rows(*statement, map_message_summary_row);
}

}  // namespace

StoreResult<SearchResultDto> search_messages(const MailDb& db, std::string_view text,
                                             const std::optional<std::string>& account_id,
                                             const std::optional<std::string>& folder_id,
                                             std::string_view filter, std::uint32_t limit) {
  const auto started = std::chrono::steady_clock::now();
  const SearchQuery query = parse_search_query(text);
  limit = std::clamp<std::uint32_t>(limit, 1, kMaxSearchResults);
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<SearchResultDto> {
    const auto match = build_fts_match(query.terms);
    const SqlWhere where = search_where(query, match, account_id, folder_id, filter);
    const bool words_alone = match && where.parts.size() == 1;
    auto items =
        words_alone ? read_ranked_hits(c, *match, limit) : read_filtered(c, match.has_value(), where, limit);
    if (!items) return store_failure(items.error());
    if (auto loaded = load_summary_attachments(c, *items); !loaded) return store_failure(loaded.error());
    SearchResultDto result;
    result.items = std::move(*items);
    result.total = result.items.size();
    result.latency_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return result;
  });
}

}  // namespace zx::mail
