#pragma once
// `bm25_with_size(messages_fts, sz)`: FTS5's bm25 score of the current match, computed as FTS5's own
// bm25() computes it (same inputs, same arithmetic, so equal rows give equal scores), except that the
// row's token count comes from `sz`, the row's blob of messages_fts_docsize that the query joins in.
// FTS5's bm25() runs a lookup statement of its own for every matching row to read that blob, which
// for a common word was most of the search's time.
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include "core/sqlite.hpp"

namespace zx::mail {

inline constexpr std::string_view kBm25WithSize = "bm25_with_size";

// The number of rows each phrase of the query matches in the whole index, counted elsewhere and given
// after the size record, bound with sqlite3_bind_pointer under kPhraseDocumentsType. The function then
// skips its own counting pass, which a query reading one rowid range would repeat in full, and which
// other connections can run while this one evaluates the expression. The counts may still be coming
// when the first row is scored: the function waits for them until `deadline`.
struct PhraseDocuments {
  std::shared_future<std::optional<std::vector<std::int64_t>>> counts;  // one per phrase; none: failed
  std::chrono::steady_clock::time_point deadline;
};
inline constexpr const char* kPhraseDocumentsType = "zx_phrase_documents";

// Makes the function known to the connection's FTS5 module.
core::SqliteResult<void> register_bm25_with_size(core::Connection& connection);

}  // namespace zx::mail
