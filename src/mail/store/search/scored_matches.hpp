#pragma once
// The best-scored rows of a MATCH expression on `messages_fts`, by bm25 (see bm25_with_size.hpp),
// read in one pass or in rowid ranges on several connections at once.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/sqlite.hpp"
#include "mail/store/search/best_hits.hpp"

namespace zx::mail {

struct RowidRange {
  std::int64_t first = 0;
  std::int64_t last = 0;  // included
};

// The best `limit` matches and every match tied with the worst of them, best first.
core::SqliteResult<std::vector<ScoredHit>> scored_matches(core::Connection& c, const std::string& match,
                                                          std::uint32_t limit);

// `first`..`last` in `count` ranges of nearly equal length, in order, none empty; the first range
// reaches down to the smallest rowid and the last up to the largest, so together they hold every row.
std::vector<RowidRange> split_rowids(std::int64_t first, std::int64_t last, std::size_t count);

// As `scored_matches` for a MATCH expression of one phrase, read in `ranges` on several connections at
// once: range i on connection i (at least as many connections as ranges, none null), range 0 on the
// calling thread. The phrase's documents in the whole index are counted first, range by range, then
// handed to every range's scoring, so each row gets exactly the score the one-pass form gives it (the
// row count and mean size FTS5 gives do not depend on rowid bounds). The connections must see one
// state of the file. Several phrases gain nothing: FTS5 would merge each prefix phrase's full list in
// every range again.
core::SqliteResult<std::vector<ScoredHit>> scored_phrase_in_ranges(
    std::span<core::Connection* const> connections, const std::string& phrase, std::uint32_t limit,
    std::span<const RowidRange> ranges);

// As `scored_matches` for `match`, the AND of `phrases` (as build_fts_match joins them), read on
// connection 0 by the calling thread while connection i + 1 counts the documents of phrase i in the
// whole index (at least one connection more than phrases). FTS5's own counting pass would merge each
// prefix phrase's lists once more after the expression has merged them; here both merges run at once.
// The scoring waits for the counts until `deadline`. The connections must see one state of the file.
core::SqliteResult<std::vector<ScoredHit>> scored_with_counts_aside(
    std::span<core::Connection* const> connections, std::span<const std::string> phrases,
    const std::string& match, std::uint32_t limit, std::chrono::steady_clock::time_point deadline);

}  // namespace zx::mail
