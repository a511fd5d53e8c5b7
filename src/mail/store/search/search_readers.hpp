#pragma once
// Read-only connections to a mail file besides its `MailDb` connection, so that one search can read
// several rowid ranges of the full-text index at once (WAL lets readers run side by side). Opened by
// the first search that needs them, kept with the `MailDb` and closed with it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "core/sqlite.hpp"

struct sqlite3;

namespace zx::mail {

class SearchReaders {
 public:
  // `count` connections to the file `main` has open; none for a database without a file (in memory
  // or temporary) or when one of them cannot be opened.
  static std::unique_ptr<SearchReaders> open(sqlite3* main, std::size_t count);

  SearchReaders(const SearchReaders&) = delete;  // the connections' deadline check points at it
  SearchReaders& operator=(const SearchReaders&) = delete;

  std::span<core::Connection> connections() { return connections_; }

  // Until `deadline`; a statement still running then fails as interrupted, so a worker reading one
  // of them always ends.
  void set_deadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

 private:
  explicit SearchReaders(std::vector<core::Connection> connections);
  static int past_deadline(void* readers);

  std::vector<core::Connection> connections_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace zx::mail
