#pragma once
// The paths the user chose in native dialogs: only these may be read as attachments or used as
// folders. Files and folders are two separate allow-lists, each filled only by its own dialogs, and
// every path is kept and compared in canonical form (absolute, links followed, no "." or "..").
// Nothing a page types can enter a list. Any thread; one lock, held for one lookup or insertion.
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>

namespace zx::mail {

enum class PickedKind { File, Folder };

class PickedPaths {
 public:
  // Keeps the canonical form of an absolute path. A relative path is not kept: a dialog never gives
  // one, and its meaning would depend on the process's working folder.
  void remember(PickedKind kind, const std::filesystem::path& path);

  // True when the canonical form of the absolute `path` was remembered in that list. A relative path
  // is never picked.
  bool contains(PickedKind kind, const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> files_;    // guarded by mutex_
  std::unordered_set<std::string> folders_;  // guarded by mutex_
};

// The absolute path with every link of its existing part followed and "." and ".." resolved; the
// part that does not exist (a file removed since it was picked) is normalised as written. Empty for a
// relative path or when the file system cannot answer.
std::string canonical_path_text(const std::filesystem::path& path);

}  // namespace zx::mail
