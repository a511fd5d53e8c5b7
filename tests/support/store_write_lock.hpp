#pragma once
// Another connection to a mail database holding its write lock, as another program (a second copy, a
// backup tool, a sqlite3 shell) may: the program's writes wait their busy time, then fail, while its reads
// go on (WAL). Taken at construction, given up by `release` or the destructor.
#include <filesystem>

#include "core/sqlite.hpp"

namespace zx::test {

class StoreWriteLock {
 public:
  // Opens the database at `path` and takes its write lock (BEGIN IMMEDIATE); throws when it cannot.
  explicit StoreWriteLock(const std::filesystem::path& path);
  ~StoreWriteLock();
  StoreWriteLock(const StoreWriteLock&) = delete;
  StoreWriteLock& operator=(const StoreWriteLock&) = delete;

  // Ends the transaction, writing nothing; later calls do nothing.
  void release();
  bool held() const { return held_; }

 private:
  core::Connection connection_;
  bool held_ = false;
};

}  // namespace zx::test
