// TEMPORARY stand-in until the store's safe-file module lands; replaced on merge.
#include "core/fs_safe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zx::core {

std::string fmt_fs_safe_error(const FsSafeError& error) {
  return "erreur d'entree/sortie : " + error.detail;
}

FsSafeResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  std::filesystem::create_directories(parent, ec);
  const auto tmp = parent / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                             std::to_string(counter++) + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(FsSafeError{FsSafeError::Kind::Io, std::strerror(errno)});
  const bool ok =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(FsSafeError{FsSafeError::Kind::Io, std::strerror(err)});
  }
  return {};
}

}  // namespace zx::core
