#include "mail/store/search/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "mail/store/message_attachments.hpp"
#include "mail/store/message_rows.hpp"
#include "mail/store/search/fts_match.hpp"
#include "mail/store/search/scored_matches.hpp"
#include "mail/store/search/search_query.hpp"
#include "mail/store/search/search_readers.hpp"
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

// A large mailbox is read in rowid ranges on several connections at once (scored_matches.hpp).
constexpr std::int64_t kRowsPerRange = 20000;
constexpr std::size_t kMaxRanges = 4;
// Far above any search; only a connection stuck in a reader's statement would reach it.
constexpr auto kReadersDeadline = std::chrono::seconds(30);

core::SqliteResult<std::int64_t> data_version(core::Connection& c) {
  auto statement = c.prepare_cached("PRAGMA data_version");
  if (!statement) return std::unexpected(statement.error());
  auto version = core::first_row(*statement, [](core::RowReader& row) { return row.integer(0); });
  if (!version) return std::unexpected(version.error());
  return version->value_or(0);
}

// Every row of the index in ranges of about kRowsPerRange rows, at most kMaxRanges; one range for a
// small mailbox. Two subqueries: MIN and MAX in one would scan the table instead of reading its two ends.
core::SqliteResult<std::vector<RowidRange>> index_ranges(core::Connection& c) {
  auto statement = c.prepare_cached(
      "SELECT COALESCE((SELECT MIN(id) FROM messages_fts_docsize), 0), "
      "COALESCE((SELECT MAX(id) FROM messages_fts_docsize), 0)");
  if (!statement) return std::unexpected(statement.error());
  auto bounds = core::first_row(
      *statement, [](core::RowReader& row) { return std::pair(row.integer(0), row.integer(1)); });
  if (!bounds) return std::unexpected(bounds.error());
  const auto [first, last] = bounds->value_or(std::pair<std::int64_t, std::int64_t>(0, 0));
  const auto wanted =
      static_cast<std::size_t>(std::clamp<std::int64_t>((last - first) / kRowsPerRange, 1, kMaxRanges));
  return split_rowids(first, last, wanted);
}

// One phrase: its rowid ranges are scored side by side. Several (as many as there are readers at
// most): the readers count the phrases' documents while this connection evaluates the expression.
core::SqliteResult<std::vector<ScoredHit>> scored_with_readers(
    std::span<core::Connection* const> connections, const std::string& match,
    const std::vector<std::string>& phrases, std::span<const RowidRange> ranges, std::uint32_t limit,
    std::chrono::steady_clock::time_point deadline) {
  if (phrases.size() == 1) return scored_phrase_in_ranges(connections, match, limit, ranges);
  return scored_with_counts_aside(connections, phrases, match, limit, deadline);
}

// A large mailbox is read with the `MailDb`'s reader connections while this search holds its lock, so
// no write of this process can land in between. A commit from another process meanwhile changes the
// data version; the search then reads again in one pass, so its answer is one state of the file.
core::SqliteResult<std::vector<ScoredHit>> scored_hits(MailDbGuard& guard, const std::string& match,
                                                       const std::vector<std::string>& phrases,
                                                       std::uint32_t limit) {
  core::Connection& c = guard.connection();
  if (phrases.empty() || phrases.size() > kMaxRanges - 1) return scored_matches(c, match, limit);
  auto ranges = index_ranges(c);
  if (!ranges) return std::unexpected(ranges.error());
  std::shared_ptr<SearchReaders>& readers = guard.search_readers();
  if (ranges->size() > 1 && !readers) readers = SearchReaders::open(c.handle(), kMaxRanges - 1);
  if (ranges->size() < 2 || !readers) return scored_matches(c, match, limit);
  auto before = data_version(c);
  if (!before) return std::unexpected(before.error());
  std::vector<core::Connection*> connections{&c};
  for (core::Connection& reader : readers->connections()) connections.push_back(&reader);
  const auto deadline = std::chrono::steady_clock::now() + kReadersDeadline;
  readers->set_deadline(deadline);
  auto hits = scored_with_readers(connections, match, phrases, *ranges, limit, deadline);
  if (!hits) return hits;
  auto after = data_version(c);
  if (!after) return std::unexpected(after.error());
  return *after == *before ? std::move(hits) : scored_matches(c, match, limit);
}

core::SqliteResult<std::vector<RankedHit>> best_hits(MailDbGuard& guard, const std::string& match,
                                                     const std::vector<std::string>& phrases,
                                                     std::uint32_t limit) {
  auto scored = scored_hits(guard, match, phrases, limit);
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

core::SqliteResult<std::vector<MessageSummaryDto>> read_ranked_hits(MailDbGuard& guard,
                                                                    const std::string& match,
                                                                    const std::vector<std::string>& phrases,
                                                                    std::uint32_t limit) {
  core::Connection& c = guard.connection();
  auto hits = best_hits(guard, match, phrases, limit);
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
  return with_mail_db_guard(db, [&](MailDbGuard& guard) -> StoreResult<SearchResultDto> {
    core::Connection& c = guard.connection();
    const auto match = build_fts_match(query.terms);
    const SqlWhere where = search_where(query, match, account_id, folder_id, filter);
    const bool words_alone = match && where.parts.size() == 1;
    auto items = words_alone ? read_ranked_hits(guard, *match, fts_phrases(query.terms), limit)
                             : read_filtered(c, match.has_value(), where, limit);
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
