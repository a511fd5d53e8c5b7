#pragma once
// A full disk under SQLite, on demand: a file system (VFS) over the system's own, made SQLite's default
// by `install`, whose writes fail with SQLITE_FULL (what SQLite reports for ENOSPC) while the disk is
// "full"; reads, syncs, truncations and removals go through. Databases opened before `install` are not
// under it. One disk for the whole process; any thread.
#include <string>

namespace zx::test {

class FullDisk {
 public:
  // Once per process; until the disk fills, everything is passed on unchanged.
  static void install();
  // Every write fails from now on.
  static void fill();
  // The disk fills at the first write holding `text`: that write fails, and every one after it.
  static void fill_at_write_of(std::string text);
  // Writes succeed again.
  static void free_space();
};

}  // namespace zx::test
