#include "mail/state/data_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

}  // namespace zx::mail
