/*
 * Puts a thin SQLite file system in front of the system's own and forwards calls to it, except
 * that each write first asks a shared switch whether to fail. Opening a file builds a wrapper
 * holding both the method table defined here and the system's file, and the two forwarding
 * templates find the real target from there. The switch and the text that can trip it belong to
 * the whole process and share one mutex, so a test thread can flip them while SQLite writes on
 * another.
 */
#include "support/full_disk.hpp"

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <string_view>

namespace zx::test {
namespace {

std::mutex disk_mutex;
bool disk_full = false;    // guarded by disk_mutex
std::string fill_trigger;  // guarded by disk_mutex; empty: none

sqlite3_vfs* system_vfs = nullptr;
sqlite3_vfs full_disk_vfs{};

// Searching, filling and answering happen under one lock, so no other write slips between the
// match and the full state. With the trigger "abc", a write of "xxabcxx" sets the flag and is
// itself refused; later writes are refused by the flag alone, without a search. The text has to
// lie within a single write to be found.
bool refuses(const void* data, int amount) {
  std::lock_guard lock(disk_mutex);
  if (!disk_full && !fill_trigger.empty() &&
      std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(amount)).find(fill_trigger) !=
          std::string_view::npos) {
    disk_full = true;
    fill_trigger.clear();
  }
  return disk_full;
}

// Our file, the system's file right after it.
struct File {
  // Must stay the first member: SQLite only knows a `sqlite3_file*`, which is cast back to
  // `File*`.
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* file) {
  return reinterpret_cast<File*>(file)->real;
}

// A file method passed on to the system's file.
template <auto Method>
struct OnFile;
// The return and argument types are deduced from the member pointer, so `call` has exactly the
// signature its table slot needs.
template <class R, class... Args, R (*sqlite3_io_methods::*Method)(sqlite3_file*, Args...)>
struct OnFile<Method> {
  static R call(sqlite3_file* file, Args... args) {
    return (real(file)->pMethods->*Method)(real(file), args...);
  }
};

// A file-system method passed on to the system's file system.
template <auto Method>
struct OnSystem;
template <class R, class... Args, R (*sqlite3_vfs::*Method)(sqlite3_vfs*, Args...)>
struct OnSystem<Method> {
  // The VFS that SQLite passes in is ours; the system's method must get its own object instead,
  // hence the unnamed parameter.
  static R call(sqlite3_vfs*, Args... args) { return (system_vfs->*Method)(system_vfs, args...); }
};

int write_unless_full(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (refuses(data, amount)) return SQLITE_FULL;
  return OnFile<&sqlite3_io_methods::xWrite>::call(file, data, amount, offset);
}

using M = sqlite3_io_methods;
// Version 3, as the system's unix file system gives.
const sqlite3_io_methods kMethods = {
    3,
    OnFile<&M::xClose>::call,
    OnFile<&M::xRead>::call,
    write_unless_full,
    OnFile<&M::xTruncate>::call,
    OnFile<&M::xSync>::call,
    OnFile<&M::xFileSize>::call,
    OnFile<&M::xLock>::call,
    OnFile<&M::xUnlock>::call,
    OnFile<&M::xCheckReservedLock>::call,
    OnFile<&M::xFileControl>::call,
    OnFile<&M::xSectorSize>::call,
    OnFile<&M::xDeviceCharacteristics>::call,
    OnFile<&M::xShmMap>::call,
    OnFile<&M::xShmLock>::call,
    OnFile<&M::xShmBarrier>::call,
    OnFile<&M::xShmUnmap>::call,
    OnFile<&M::xFetch>::call,
    OnFile<&M::xUnfetch>::call,
};

int open_file(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* ours = reinterpret_cast<File*>(file);
  // SQLite allocates `szOsFile` bytes per file, which `install` sets to cover both structures, so
  // the system's file starts just past ours.
  ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
  // Cleared first, so that a non-null value after `xOpen` proves the system's file system set it.
  ours->real->pMethods = nullptr;
  const int rc = system_vfs->xOpen(system_vfs, name, ours->real, flags, out_flags);
  // SQLite closes a file whose methods are set, even after a failed open.
  ours->base.pMethods = ours->real->pMethods != nullptr ? &kMethods : nullptr;
  return rc;
}

}  // namespace

void FullDisk::install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Looked up before ours is registered as the default; afterwards the lookup would return ours
    // and every forwarded call would recurse.
    system_vfs = sqlite3_vfs_find(nullptr);
    // `xCurrentTimeInt64`, forwarded below, exists only from version 2 of the structure.
    if (system_vfs == nullptr || system_vfs->iVersion < 2) throw std::runtime_error("no SQLite file system");
    full_disk_vfs.iVersion = 2;
    full_disk_vfs.szOsFile = static_cast<int>(sizeof(File)) + system_vfs->szOsFile;
    full_disk_vfs.mxPathname = system_vfs->mxPathname;
    full_disk_vfs.zName = "zx-full-disk";
    using V = sqlite3_vfs;
    full_disk_vfs.xOpen = open_file;
    full_disk_vfs.xDelete = OnSystem<&V::xDelete>::call;
    full_disk_vfs.xAccess = OnSystem<&V::xAccess>::call;
    full_disk_vfs.xFullPathname = OnSystem<&V::xFullPathname>::call;
    full_disk_vfs.xDlOpen = OnSystem<&V::xDlOpen>::call;
    full_disk_vfs.xDlError = OnSystem<&V::xDlError>::call;
    full_disk_vfs.xDlSym = OnSystem<&V::xDlSym>::call;
    full_disk_vfs.xDlClose = OnSystem<&V::xDlClose>::call;
    full_disk_vfs.xRandomness = OnSystem<&V::xRandomness>::call;
    full_disk_vfs.xSleep = OnSystem<&V::xSleep>::call;
    full_disk_vfs.xCurrentTime = OnSystem<&V::xCurrentTime>::call;
    full_disk_vfs.xGetLastError = OnSystem<&V::xGetLastError>::call;
    full_disk_vfs.xCurrentTimeInt64 = OnSystem<&V::xCurrentTimeInt64>::call;
    if (sqlite3_vfs_register(&full_disk_vfs, 1) != SQLITE_OK) throw std::runtime_error("SQLite file system");
  });
}

void FullDisk::fill() {
  std::lock_guard lock(disk_mutex);
  disk_full = true;
}

void FullDisk::fill_at_write_of(std::string text) {
  std::lock_guard lock(disk_mutex);
  // Replaces an earlier trigger; an empty text removes it.
  fill_trigger = std::move(text);
}

void FullDisk::free_space() {
  std::lock_guard lock(disk_mutex);
  disk_full = false;
  // A trigger that has not fired yet is dropped too, so it cannot fill the disk later.
  fill_trigger.clear();
}

}  // namespace zx::test
