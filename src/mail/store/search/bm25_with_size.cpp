#include "mail/store/search/bm25_with_size.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zx::mail {
namespace {

// FTS5's bm25 constants.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What every row of one query shares: the mean row length and each phrase's IDF.
struct QueryStatistics {
  double mean_tokens = 0;
  std::vector<double> idf;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* rows) {
  ++*static_cast<sqlite3_int64*>(rows);
  return SQLITE_OK;
}

// The same IDF as FTS5's bm25(), floor included: a phrase in more than half the rows gets 1e-6.
int compute_statistics(const Fts5ExtensionApi* api, Fts5Context* fts, const PhraseDocuments* counted,
                       QueryStatistics& out) {
  sqlite3_int64 rows = 0, tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  out.mean_tokens = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  const std::vector<std::int64_t>* given = nullptr;
  if (counted) {
    if (counted->counts.wait_until(counted->deadline) != std::future_status::ready) return SQLITE_INTERRUPT;
    given = counted->counts.get() ? &*counted->counts.get() : nullptr;
    if (!given || given->size() != static_cast<std::size_t>(phrases)) return SQLITE_ABORT;
  }
  for (int phrase = 0; phrase < phrases; ++phrase) {
    sqlite3_int64 hits = 0;
    if (given) {
      hits = (*given)[static_cast<std::size_t>(phrase)];
    } else if ((rc = api->xQueryPhrase(fts, phrase, &hits, count_row)) != SQLITE_OK) {
      return rc;
    }
    const double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
    out.idf.push_back(idf <= 0.0 ? 1e-6 : idf);
  }
  return SQLITE_OK;
}

// Computed once per query and kept with the query's cursor.
QueryStatistics* query_statistics(const Fts5ExtensionApi* api, Fts5Context* fts,
                                  const PhraseDocuments* counted, int& rc) {
  if (auto* kept = static_cast<QueryStatistics*>(api->xGetAuxdata(fts, 0))) return kept;
  auto made = std::make_unique<QueryStatistics>();
  if ((rc = compute_statistics(api, fts, counted, *made)) != SQLITE_OK) return nullptr;
  rc = api->xSetAuxdata(fts, made.get(), [](void* p) { delete static_cast<QueryStatistics*>(p); });
  if (rc != SQLITE_OK) return nullptr;  // FTS5 has already released it
  return made.release();
}

// SQLite's varint: 7 bits a byte, high bit set on all but the last; token counts need 5 bytes at most.
std::optional<std::uint32_t> read_varint(const unsigned char*& at, const unsigned char* end) {
  std::uint64_t value = 0;
  for (int i = 0; i < 5 && at < end; ++i) {
    const unsigned char byte = *at++;
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

// The row's token count over all columns, as FTS5 sums its size record; none when the record is not
// exactly one count per column.
std::optional<int> row_tokens(sqlite3_value* size_record, int columns) {
  if (sqlite3_value_type(size_record) != SQLITE_BLOB) return std::nullopt;
  const auto* at = static_cast<const unsigned char*>(sqlite3_value_blob(size_record));
  const unsigned char* end = at + sqlite3_value_bytes(size_record);
  int total = 0;
  for (int column = 0; column < columns; ++column) {
    const auto count = read_varint(at, end);
    if (!count) return std::nullopt;
    total += static_cast<int>(*count);
  }
  if (at != end) return std::nullopt;
  return total;
}

// The phrase's number of instances in the current row, as bm25() counts them with unit weights.
int phrase_hits(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, double& hits) {
  Fts5PhraseIter it;
  int column = 0, offset = 0;
  hits = 0;
  const int rc = api->xPhraseFirst(fts, phrase, &it, &column, &offset);
  if (rc != SQLITE_OK) return rc;
  for (; column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) hits += 1.0;
  return SQLITE_OK;
}

void bm25_with_size(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
                    sqlite3_value** argv) {
  int rc = SQLITE_OK;
  const auto* counted =
      argc == 2 ? static_cast<const PhraseDocuments*>(sqlite3_value_pointer(argv[1], kPhraseDocumentsType))
                : nullptr;
  if (argc == 2 && !counted) return sqlite3_result_error_code(result, SQLITE_MISUSE);
  const QueryStatistics* stats = query_statistics(api, fts, counted, rc);
  if (!stats) return sqlite3_result_error_code(result, rc);
  const std::optional<int> tokens =
      argc == 1 || argc == 2 ? row_tokens(argv[0], api->xColumnCount(fts)) : std::nullopt;
  if (!tokens) return sqlite3_result_error_code(result, SQLITE_CORRUPT_VTAB);
  const double d = static_cast<double>(*tokens);
  double score = 0.0;
  for (std::size_t i = 0; i < stats->idf.size(); ++i) {
    double f = 0;
    if ((rc = phrase_hits(api, fts, static_cast<int>(i), f)) != SQLITE_OK) {
      return sqlite3_result_error_code(result, rc);
    }
    score += stats->idf[i] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / stats->mean_tokens)));
  }
  sqlite3_result_double(result, -1.0 * score);
}

core::SqliteResult<fts5_api*> fts5_api_of(core::Connection& connection) {
  auto statement = connection.prepare("SELECT fts5(?1)");
  if (!statement) return std::unexpected(statement.error());
  fts5_api* api = nullptr;
  sqlite3_bind_pointer(statement->handle(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  if (auto done = statement->step(); !done) return std::unexpected(done.error());
  if (api == nullptr || api->iVersion < 2) return std::unexpected(core::SqliteError{SQLITE_ERROR, "no FTS5"});
  return api;
}

}  // namespace

core::SqliteResult<void> register_bm25_with_size(core::Connection& connection) {
  auto api = fts5_api_of(connection);
  if (!api) return std::unexpected(api.error());
  const std::string name(kBm25WithSize);
  const int rc = (*api)->xCreateFunction(*api, name.c_str(), nullptr, bm25_with_size, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection.last_error());
  return {};
}

}  // namespace zx::mail
