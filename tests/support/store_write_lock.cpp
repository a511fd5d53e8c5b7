#include "support/store_write_lock.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace zx::test {

StoreWriteLock::StoreWriteLock(const std::filesystem::path& path) {
  auto opened = core::Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  if (!opened) throw std::runtime_error("StoreWriteLock: " + opened.error().message);
  connection_ = std::move(*opened);
  // The program may be writing at this moment: its transaction is waited for, as long as it may take.
  if (auto waits = connection_.exec("PRAGMA busy_timeout = 30000"); !waits)
    throw std::runtime_error("StoreWriteLock: " + waits.error().message);
  if (auto begun = connection_.exec("BEGIN IMMEDIATE"); !begun)
    throw std::runtime_error("StoreWriteLock: " + begun.error().message);
  held_ = true;
}

StoreWriteLock::~StoreWriteLock() {
  release();
}

void StoreWriteLock::release() {
  if (!held_) return;
  held_ = false;
  core::rollback_if_open(connection_);
}

}  // namespace zx::test
