/*
 * Opens a set of read-only connections to the file behind an open database and puts them under one
 * common deadline. `open` prepares each connection through `open_reader`, then passes them to the
 * constructor, which installs `past_deadline` on each with the object's own address as argument.
 * All the handlers thus read the same `deadline_`.
 */
#include "mail/store/search/search_readers.hpp"

#include <sqlite3.h>

#include <string>

#include "mail/store/search/bm25_with_size.hpp"

namespace zx::mail {
namespace {

// With NOMUTEX SQLite does no locking of its own on a connection, so two threads must not use the
// same reader at once.
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;
constexpr int kOpcodesBetweenDeadlineChecks = 10000;
// A reader walks one range of the index once per search; a small cache is enough and keeps the
// extra connections cheap.
constexpr std::string_view kReaderPragmas = "PRAGMA cache_size = -4096; PRAGMA query_only = 1;";

core::SqliteResult<core::Connection> open_reader(const std::string& path) {
  auto connection = core::Connection::open(path, kReadOnlyFlags);
  if (!connection) return connection;
  sqlite3_extended_result_codes(connection->handle(), 1);
  sqlite3_busy_timeout(connection->handle(), kBusyTimeoutMs);
  if (auto set = connection->exec(kReaderPragmas); !set) return std::unexpected(set.error());
  if (auto ranked = register_bm25_with_size(*connection); !ranked) return std::unexpected(ranked.error());
  return connection;
}

}  // namespace

SearchReaders::SearchReaders(std::vector<core::Connection> connections)
    : connections_(std::move(connections)) {
  for (core::Connection& c : connections_) {
    sqlite3_progress_handler(c.handle(), kOpcodesBetweenDeadlineChecks, past_deadline, this);
  }
}

int SearchReaders::past_deadline(void* readers) {
  // A non-zero answer makes SQLite interrupt the running statement. `deadline_` starts at the
  // largest time point, so nothing is interrupted until one is set.
  return std::chrono::steady_clock::now() > static_cast<SearchReaders*>(readers)->deadline_ ? 1 : 0;
}

std::unique_ptr<SearchReaders> SearchReaders::open(sqlite3* main, std::size_t count) {
  const char* file = sqlite3_db_filename(main, "main");
  if (file == nullptr || *file == '\0') return nullptr;
  std::vector<core::Connection> connections;
  for (std::size_t i = 0; i < count; ++i) {
    auto reader = open_reader(file);
    if (!reader) return nullptr;
    connections.push_back(std::move(*reader));
  }
  return std::unique_ptr<SearchReaders>(new SearchReaders(std::move(connections)));
}

}  // namespace zx::mail
