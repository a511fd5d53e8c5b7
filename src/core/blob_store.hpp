#pragma once
// The content-addressed store of attachment bytes and outgoing raw messages. A content whose
// SHA-256 is H lives in `{root}/{H[0..2]}/{H}`; the database keeps the relative path "{H[0..2]}/{H}".
// Blobs are written once, never changed and never pruned. Safe to call from any thread: two
// writers of the same content both publish identical complete files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs_safe.hpp"

namespace zx::core {

// Name of the blob folder inside the data folder.
inline constexpr std::string_view kBlobFolderName = "blobs";

struct StoredBlob {
  std::string sha256_hex;  // 64 lower-case hexadecimal digits
  std::string relpath;     // "{first two digits}/{hash}", always with "/"
  std::uint64_t size_bytes = 0;

  bool operator==(const StoredBlob&) const = default;
};

// The file of a hash under `root`. The hash may carry surrounding blanks and upper-case digits;
// anything but 64 hexadecimal digits is `InvalidSha256` (carrying the text as given).
FsSafeResult<std::filesystem::path> blob_path(const std::filesystem::path& root, std::string_view hash);

// Stores `bytes` (unless a file of that content already exists) and describes the blob. A `Synced`
// store also syncs an existing file, which may have been written as `Cache` by a synchronisation.
FsSafeResult<StoredBlob> store_blob(const std::filesystem::path& root, std::string_view bytes,
                                    Durability durability = Durability::Synced);

// The bytes of the blob with that hash, or none when no such file exists.
FsSafeResult<std::optional<std::string>> read_blob_by_sha256(const std::filesystem::path& root,
                                                             std::string_view hash);

}  // namespace zx::core
