/*
 * Runs a scoring SELECT over the full-text index and keeps the best rows in a BestHits, in one
 * pass or spread over several connections. Both spread forms count each phrase's documents over
 * the whole index and hand the counts to the scoring statements as a PhraseDocuments around a
 * shared future. The one-phrase form fills that future before scoring starts, the other one while
 * scoring may already be running. Parallel jobs go through on_connections, which returns only
 * after its workers have ended, so they may refer to the caller's locals.
 */
#include "mail/store/search/scored_matches.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <future>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

#include "mail/store/search/bm25_with_size.hpp"

namespace zx::mail {
namespace {

// The size record is joined in rather than looked up by FTS5 for each match (see bm25_with_size).
// LEFT JOIN: a match without one is an error, as with bm25(), not a silently missing hit.
std::string scored_sql(bool in_range) {
  // Parameters are numbered, so ?1 is the expression in both forms. ?4, the phrase counts, is an
  // extra function argument that appears only together with the rowid bounds.
  return fmt::format(
      "SELECT messages_fts.rowid, {}(messages_fts, d.sz{}) FROM messages_fts "
      "LEFT JOIN messages_fts_docsize d ON d.id = messages_fts.rowid WHERE messages_fts MATCH ?1{}",
      kBm25WithSize, in_range ? ", ?4" : "", in_range ? " AND messages_fts.rowid BETWEEN ?2 AND ?3" : "");
}

core::SqliteResult<std::int64_t> count_in_range(core::Connection& c, const std::string& match,
                                                RowidRange range) {
  auto statement = c.prepare_cached(
      "SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH ?1 AND messages_fts.rowid BETWEEN ?2 AND "
      "?3");
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(match, range.first, range.last);
  auto count = core::first_row(*statement, [](core::RowReader& row) { return row.integer(0); });
  if (!count) return std::unexpected(count.error());
  // COUNT(*) gives one row even when nothing matches, so the 0 is only a fallback.
  return count->value_or(0);
}

template <class Job>
using JobValue = typename std::invoke_result_t<Job, core::Connection&, std::size_t>::value_type;

// Runs `job(connection, i) -> SqliteResult` for i in 0..count-1, job i on connection i, job 0 on the
// calling thread; answers the values in order or the first failure.
template <class Job>
core::SqliteResult<std::vector<JobValue<Job>>> on_connections(std::span<core::Connection* const> connections,
                                                              std::size_t count, Job job) {
  // Sized before any thread starts and not resized afterwards, so each job can write its own slot
  // without a lock.
  std::vector<std::optional<core::SqliteResult<JobValue<Job>>>> parts(count);
  {
    std::vector<std::jthread> workers;
    std::vector<std::size_t> not_started;  // no thread to spare: run here, one after the other
    for (std::size_t i = 1; i < count; ++i) {
      try {
        // The index is captured by value because the loop changes it while the worker runs.
        workers.emplace_back([&, i] { parts[i] = job(*connections[i], i); });
      } catch (const std::system_error&) {
        not_started.push_back(i);
      }
    }
    if (count > 0) parts[0] = job(*connections[0], 0);
    for (std::size_t i : not_started) parts[i] = job(*connections[i], i);
  }  // every worker joined here; a reader's statement ends by its deadline at the latest
  std::vector<JobValue<Job>> values;
  for (auto& part : parts) {
    // Slots are checked in index order, so with several failures the lowest index is reported, not
    // the earliest in time.
    if (!*part) return std::unexpected(part->error());
    values.push_back(std::move(**part));
  }
  return values;
}

core::SqliteResult<void> keep_best(core::Statement& statement, BestHits& best) {
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    core::RowReader reader(statement);
    const ScoredHit hit{reader.integer(0), reader.real(1)};
    // Checked before the hit is added, so a row whose columns did not read ends the pass instead
    // of entering the ranking.
    if (reader.failure()) return std::unexpected(*reader.failure());
    best.add(hit);
  }
}

core::SqliteResult<std::vector<ScoredHit>> scored_in_range(core::Connection& c, const std::string& match,
                                                           std::uint32_t limit, RowidRange range,
                                                           const PhraseDocuments& documents) {
  auto statement = c.prepare_cached(scored_sql(true));
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(match, range.first, range.last);
  // The null destructor leaves the counts with the caller, so they must stay alive while the
  // statement is stepped below.
  sqlite3_bind_pointer(statement->handle(), 4, const_cast<PhraseDocuments*>(&documents), kPhraseDocumentsType,
                       nullptr);
  BestHits best(limit);
  if (auto read = keep_best(*statement, best); !read) return std::unexpected(read.error());
  return best.take();
}

}  // namespace

core::SqliteResult<std::vector<ScoredHit>> scored_matches(core::Connection& c, const std::string& match,
                                                          std::uint32_t limit) {
  auto statement = c.prepare_cached(scored_sql(false));
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(match);
  BestHits best(limit);
  if (auto read = keep_best(*statement, best); !read) return std::unexpected(read.error());
  return best.take();
}

std::vector<RowidRange> split_rowids(std::int64_t first, std::int64_t last, std::size_t count) {
  const auto rows = static_cast<std::uint64_t>(last - first) + 1;
  // At least one range and no more than there are rowids: five ranges asked of 1..3 become three.
  // Needs first <= last.
  count = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(count, 1), rows));
  std::vector<RowidRange> ranges;
  std::int64_t start = first;
  for (std::size_t i = 0; i < count; ++i) {
    // The remainder goes to the leading ranges, one rowid each: 1..10 in three parts gives lengths
    // 4, 3 and 3, so 1..4, 5..7 and 8..10.
    const auto length = static_cast<std::int64_t>(rows / count + (i < rows % count ? 1 : 0));
    ranges.push_back({start, start + length - 1});
    start += length;
  }
  // Opened only after the lengths are settled, so the outer ends do not distort the split; with a
  // single range both lines change the same element.
  ranges.front().first = std::numeric_limits<std::int64_t>::min();
  ranges.back().last = std::numeric_limits<std::int64_t>::max();
  return ranges;
}

core::SqliteResult<std::vector<ScoredHit>> scored_phrase_in_ranges(
    std::span<core::Connection* const> connections, const std::string& phrase, std::uint32_t limit,
    std::span<const RowidRange> ranges) {
  auto counts = on_connections(connections, ranges.size(), [&](core::Connection& c, std::size_t i) {
    return count_in_range(c, phrase, ranges[i]);
  });
  if (!counts) return std::unexpected(counts.error());
  std::int64_t documents_of_phrase = 0;
  // The ranges must not overlap, or a document would count twice: 120 in one and 80 in the other
  // make 200 for the phrase.
  for (std::int64_t count : *counts) documents_of_phrase += count;
  std::promise<std::optional<std::vector<std::int64_t>>> counted;
  // Set before any scoring job starts, so no job has to wait for it and the deadline can be the
  // farthest time point.
  counted.set_value(std::vector{documents_of_phrase});
  const PhraseDocuments documents{counted.get_future().share(), std::chrono::steady_clock::time_point::max()};
  auto parts = on_connections(connections, ranges.size(), [&](core::Connection& c, std::size_t i) {
    return scored_in_range(c, phrase, limit, ranges[i], documents);
  });
  if (!parts) return std::unexpected(parts.error());
  BestHits best(limit);
  // A hit among the best overall is also among the best of its own range, so merging the short
  // lists loses nothing; the new BestHits applies the limit again across ranges.
  for (const auto& part : *parts) {
    for (const ScoredHit& hit : part) best.add(hit);
  }
  return best.take();
}

core::SqliteResult<std::vector<ScoredHit>> scored_with_counts_aside(
    std::span<core::Connection* const> connections, std::span<const std::string> phrases,
    const std::string& match, std::uint32_t limit, std::chrono::steady_clock::time_point deadline) {
  const RowidRange every{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  std::optional<core::SqliteResult<std::vector<std::int64_t>>> counts;
  std::promise<std::optional<std::vector<std::int64_t>>> counted;
  const PhraseDocuments documents{counted.get_future().share(), deadline};
  const auto count_all = [&] {
    // Connection 0 is left out because the scoring uses it at the same time.
    counts = on_connections(connections.subspan(1), phrases.size(), [&](core::Connection& c, std::size_t i) {
      return count_in_range(c, phrases[i], every);
    });
    // Set after a failed count too, as an empty optional, so the scoring is not left waiting until
    // the deadline.
    counted.set_value(*counts ? std::optional(**counts) : std::nullopt);
  };
  // Declared after everything count_all refers to, so on an early exit the thread is joined before
  // those locals are destroyed.
  std::jthread counting;
  try {
    counting = std::jthread(count_all);
  } catch (const std::system_error&) {
    count_all();  // no thread to spare: count first, then score
  }
  auto hits = scored_in_range(*connections[0], match, limit, every, documents);
  // The join must come before counts is read, as the other thread writes it; after the fallback
  // there is no thread to join.
  if (counting.joinable()) counting.join();
  // A failed count is reported ahead of the scoring's own result, which depends on those counts.
  if (!*counts) return std::unexpected(counts->error());
  return hits;
}

}  // namespace zx::mail
