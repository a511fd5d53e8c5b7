#include "mail/state/data_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <compare>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/fs_safe.hpp"

namespace zx::mail {

namespace fs = std::filesystem;

namespace {

// XDG folders must be absolute; a relative one is ignored.
std::optional<fs::path> absolute_dir(const std::optional<std::string>& value) {
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<std::string> passwd_home() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

std::string creation_failed(std::string_view detail) {
  return fmt::format("Creation du dossier de donnees Mail impossible : {}", detail);
}

}  // namespace

DataDirChoice resolve_data_dir(const EnvLookup& env,
                               const std::function<std::optional<std::string>()>& home_from_passwd) {
  if (auto data_home = absolute_dir(env("XDG_DATA_HOME"))) return {*data_home / kAppIdentifier, false};
  auto home = absolute_dir(env("HOME"));
  if (!home) home = absolute_dir(home_from_passwd());
  if (home) return {*home / ".local" / "share" / kAppIdentifier, false};
  auto tmp = absolute_dir(env("TMPDIR"));
  return {tmp.value_or("/tmp") / kAppIdentifier, true};
}

DataDirChoice resolve_data_dir() {
  return resolve_data_dir(
      [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      passwd_home);
}

std::expected<void, std::string> create_data_dir(const DataDirChoice& choice) {
  if (auto made = core::create_private_dirs(choice.path); !made) {
    return std::unexpected(creation_failed(made.error().detail));
  }
  if (!choice.temporary_fallback) return {};
  struct stat info {};
  if (::lstat(choice.path.c_str(), &info) != 0) {
    return std::unexpected(creation_failed(std::error_code(errno, std::generic_category()).message()));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(creation_failed(fmt::format(
        "le dossier {} n'appartient pas a l'utilisateur ou est ouvert a d'autres", choice.path.string())));
  }
  return {};
}

namespace {

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

enum class AtLink { LeaveAlone, Follow };

// The file itself, never what a link at its name points to unless asked: the link is then opened as
// such (O_PATH with O_NOFOLLOW) and left alone. The mode is changed through the opened file, so a link
// swapped in after the check changes nothing either. An O_PATH descriptor takes no fchmod; its /proc
// entry stands for the very file it holds.
std::expected<void, std::string> close_to_others(const fs::path& path, AtLink at_link) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | (at_link == AtLink::Follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(system_text(errno));
  }
  struct stat info {};
  std::expected<void, std::string> result;
  if (::fstat(fd, &info) != 0) {
    result = std::unexpected(system_text(errno));
  } else if (S_ISLNK(info.st_mode)) {
    // Not ours to change: whatever it points to stays as it is.
  } else if (info.st_uid != geteuid()) {
    result = std::unexpected(fmt::format("{} appartient a un autre utilisateur", path.string()));
  } else if ((info.st_mode & 077) != 0) {
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    if (::chmod(self.c_str(), info.st_mode & 07700) != 0) result = std::unexpected(system_text(errno));
  }
  ::close(fd);
  return result;
}

}  // namespace

std::expected<void, std::string> keep_private(const fs::path& path) {
  return close_to_others(path, AtLink::LeaveAlone);
}

std::expected<void, std::string> keep_data_folder_private(const fs::path& path) {
  return close_to_others(path, AtLink::Follow);
}

void keep_private_below(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    (void)close_to_others(it->path(), AtLink::LeaveAlone);
}

namespace {

std::string lock_failed(std::string_view detail) {
  return fmt::format("Verrouillage du dossier de donnees Mail impossible : {}", detail);
}

std::unexpected<DataFolderLockFailure> lock_refused(std::string text, bool in_use = false) {
  return std::unexpected(DataFolderLockFailure{in_use, std::move(text)});
}

// The lock file, told apart by its device and inode.
struct LockFileKey {
  dev_t device;
  ino_t inode;
  auto operator<=>(const LockFileKey&) const = default;
};

// The mark that the holder runs: a lock on the lock file's first byte, belonging to the open file like
// the hold, so that the system drops both together. Record locks and flock do not meet on Linux.
struct flock running_mark_range(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

void set_running_mark(int fd, bool running) {
  struct flock range = running_mark_range(running ? F_RDLCK : F_UNLCK);
  (void)::fcntl(fd, F_OFD_SETLK, &range);
}

// Seen without taking anything. A file system that cannot tell answers "running": the start is then
// refused after the shorter wait, as when no process said it was ending.
bool holder_runs(int fd) {
  struct flock range = running_mark_range(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &range) != 0) return true;
  return range.l_type != F_UNLCK;
}

// The holds of this process. A lock taken on a second descriptor of the same file would be refused
// (flock locks belong to the open file, not to the process), so a second hold shares the first.
struct Holds {
  std::mutex mutex;
  std::condition_variable released;
  std::map<LockFileKey, std::weak_ptr<const DataFolderHold>> by_file;  // guarded by mutex
};

// Never destroyed: a state kept until the process ends may let go after static objects are gone.
Holds& holds() {
  static auto* all = new Holds;
  return *all;
}

}  // namespace

struct DataFolderHold {
  LockFileKey key;
  int fd;

  DataFolderHold(LockFileKey file, int descriptor) : key(file), fd(descriptor) { set_running_mark(fd, true); }
  DataFolderHold(const DataFolderHold&) = delete;
  DataFolderHold& operator=(const DataFolderHold&) = delete;
  ~DataFolderHold() {
    Holds& all = holds();
    std::lock_guard lock(all.mutex);
    ::close(fd);  // the lock and the mark go with the descriptor
    all.by_file.erase(key);
    all.released.notify_all();
  }
};

void DataFolderLock::announce_stop() const {
  if (hold_) set_running_mark(hold_->fd, false);
}

std::expected<DataFolderLock, DataFolderLockFailure> lock_data_folder(const fs::path& folder,
                                                                      std::chrono::milliseconds wait,
                                                                      std::chrono::milliseconds ending_wait) {
  // Through a link at `folder`: the folder it leads to, examined before anything is made in it.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return lock_refused(lock_failed(system_text(errno)));
  struct stat info {};
  if (::fstat(dir, &info) != 0) {
    const int error = errno;
    ::close(dir);
    return lock_refused(lock_failed(system_text(error)));
  }
  if (info.st_uid != geteuid()) {
    ::close(dir);
    return lock_refused(
        creation_failed(fmt::format("{} appartient a un autre utilisateur", folder.string())));
  }
  const std::string name(kDataFolderLockFileName);
  const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) return lock_refused(lock_failed(system_text(open_error)));
  const fs::path lock_file = folder / name;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    ::close(fd);
    return lock_refused(
        lock_failed(fmt::format("{} n'est pas un fichier de l'utilisateur", lock_file.string())));
  }
  const LockFileKey key{info.st_dev, info.st_ino};

  // One bounded wait for both: another process letting go, or a hold of this process being released
  // (it lets go of the lock before it leaves the list, and wakes this at once). The list's lock is not
  // kept while waiting, so no release elsewhere in the process waits on this. The other process is
  // looked at again at every turn: one that starts to end is waited for longer, and one that says it
  // runs (a moment after it took the folder) brings the shorter limit back.
  Holds& all = holds();
  const auto started = std::chrono::steady_clock::now();
  std::unique_lock guard(all.mutex);
  while (true) {
    auto deadline = started + wait;
    if (const auto found = all.by_file.find(key); found != all.by_file.end()) {
      if (std::shared_ptr<const DataFolderHold> shared = found->second.lock()) {
        ::close(fd);
        return DataFolderLock(std::move(shared));
      }
    } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      auto hold = std::make_shared<const DataFolderHold>(key, fd);
      all.by_file[key] = hold;
      return DataFolderLock(std::move(hold));
    } else if (const int error = errno; error != EWOULDBLOCK && error != EINTR) {
      ::close(fd);
      return lock_refused(lock_failed(system_text(error)));
    } else if (!holder_runs(fd)) {
      deadline = started + std::max(wait, ending_wait);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    all.released.wait_for(
        guard, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
  ::close(fd);
  return lock_refused(fmt::format("Le dossier de donnees Mail {} est deja utilise par une autre copie de "
                                  "Zerbanix Mail (dans une autre session, ou zx-ipc). Fermez-la, puis "
                                  "relancez.",
                                  folder.string()),
                      true);
}

}  // namespace zx::mail
