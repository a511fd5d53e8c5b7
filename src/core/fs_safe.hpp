#pragma once
// TEMPORARY stand-in until the store's safe-file module lands; replaced on merge.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zx::core {

struct FsSafeError {
  enum class Kind { Io, TraversalForbidden, InvalidSha256, InvalidFileName };
  Kind kind = Kind::Io;
  std::string detail;
  bool operator==(const FsSafeError&) const = default;
};

std::string fmt_fs_safe_error(const FsSafeError& error);

template <class T>
using FsSafeResult = std::expected<T, FsSafeError>;

FsSafeResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace zx::core
