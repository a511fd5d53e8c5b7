#pragma once
// File access of the vault: reading a whole file, telling an absent file from one that cannot be
// examined, and replacing a file atomically. The writer is a seam so tests can make writes fail.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/vault_error.hpp"

namespace zx::core {

// Replaces `path` with `bytes` (temporary sibling, then rename), or says why it could not, as the text
// of the file error.
using AtomicWriter = std::function<std::expected<void, std::string>(const std::filesystem::path& path,
                                                                    std::string_view bytes)>;

// The system's atomic file write, creating files with mode 0600.
AtomicWriter default_atomic_writer();

// The whole file; none when it does not exist. A file whose presence cannot be established (for
// example a folder that cannot be searched) is an error, never "absent": a later write would replace
// it. The caller wipes the bytes when they hold a secret.
std::expected<std::optional<std::vector<unsigned char>>, VaultError> read_whole_file(
    const std::filesystem::path& path);

}  // namespace zx::core
