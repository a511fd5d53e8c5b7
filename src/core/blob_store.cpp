/*
 * Keeps byte strings in files named after their SHA-256, so equal contents share one file. Both
 * storing and reading go through blob_path, which checks the hash and lets safe_join confine the
 * result to the root. The root folder must already exist, because safe_join resolves it first; the
 * two-digit subfolder is created by the write itself.
 */
#include "core/blob_store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace zx::core {
namespace fs = std::filesystem;
namespace {

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string relpath_of(std::string_view hash) {
  return fmt::format("{}/{}", hash.substr(0, 2), hash);
}

FsSafeResult<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(FsSafeError{FsSafeError::Kind::Io, std::system_category().message(errno)});
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(FsSafeError{FsSafeError::Kind::Io, std::system_category().message(err)});
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace

FsSafeResult<fs::path> blob_path(const fs::path& root, std::string_view hash) {
  // Normalising first makes every accepted spelling of a hash lead to the same file; the error
  // below still carries the caller's text.
  const std::string normalized = ascii_lower(trim(hash));
  if (!is_lower_hex_digest(normalized)) {
    return std::unexpected(FsSafeError{FsSafeError::Kind::InvalidSha256, std::string(hash)});
  }
  return safe_join(root, relpath_of(normalized));
}

FsSafeResult<StoredBlob> store_blob(const fs::path& root, std::string_view bytes, Durability durability) {
  StoredBlob blob{sha256_hex(bytes), "", bytes.size()};
  blob.relpath = relpath_of(blob.sha256_hex);
  auto path = blob_path(root, blob.sha256_hex);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // If the check itself fails, exists answers false and the write is attempted, which then reports
  // the real error.
  if (!fs::exists(*path, ec)) {
    auto written = write_file_atomic(*path, bytes, durability);
    if (!written) return std::unexpected(written.error());
  } else if (durability == Durability::Synced) {
    if (auto synced = sync_existing_file(*path); !synced) return std::unexpected(synced.error());
  }
  return blob;
}

FsSafeResult<std::optional<std::string>> read_blob_by_sha256(const fs::path& root, std::string_view hash) {
  auto path = blob_path(root, hash);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // An absent file, or one whose existence cannot be determined, is an empty optional rather than
  // an error. A missing root has already failed in blob_path.
  if (!fs::exists(*path, ec) || ec) return std::optional<std::string>();
  auto content = read_whole_file(*path);
  if (!content) return std::unexpected(content.error());
  return std::optional<std::string>(std::move(*content));
}

}  // namespace zx::core
