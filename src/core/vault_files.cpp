/*
 * Gives the vault its disk access, with each failure turned into the text of a file error. Reads
 * use the POSIX calls directly, so errno can tell a missing file from other failures; writes go
 * through write_file_atomic.
 */
#include "core/vault_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/crypto.hpp"
#include "core/fs_safe.hpp"

namespace zx::core {
namespace {

VaultError io_error(int err) {
  return VaultError::file(std::string("erreur d'entree/sortie : ") + std::strerror(err));
}

}  // namespace

AtomicWriter default_atomic_writer() {
  return [](const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, std::string> {
    auto written = write_file_atomic(path, bytes);
    if (!written) return std::unexpected(fmt_fs_safe_error(written.error()));
    return {};
  };
}

std::expected<std::optional<std::vector<unsigned char>>, VaultError> read_whole_file(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<std::vector<unsigned char>>{};
    return std::unexpected(io_error(err));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(io_error(err));
  }
  // Sized once from the file's length so a secret is never left behind in a reallocated buffer.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      // Part of a secret may already be in the buffer, so it is wiped before being freed.
      wipe(bytes);
      return std::unexpected(io_error(err));
    }
    // End of file before the expected size means the file shrank after fstat; bytes appended since
    // then are not read.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // This can only shrink the vector, so nothing is reallocated.
  bytes.resize(filled);
  return std::optional<std::vector<unsigned char>>{std::move(bytes)};
}

}  // namespace zx::core
