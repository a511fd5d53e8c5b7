#pragma once
// Safe file operations: atomic writes, safe file names, free names in a folder, and joins that
// cannot leave their root. Every failure is an `FsSafeError` value; nothing throws.
//
// Files written here are created 0600 and folders created here 0700 (the data folder holds mail and
// secrets). Names this module makes on disk are cut on a UTF-8 boundary to fit Linux's 255-byte limit.
// All functions may be called from any thread.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zx::core {

struct FsSafeError {
  enum class Kind { Io, TraversalForbidden, InvalidSha256, InvalidFileName };
  Kind kind = Kind::Io;
  std::string detail;  // the system's error text, or the offending text as given

  bool operator==(const FsSafeError&) const = default;
};

// "erreur d'entree/sortie : {}", "traversee de repertoire interdite : {}",
// "empreinte SHA-256 invalide : {}" or "nom de fichier invalide : {}".
std::string fmt_fs_safe_error(const FsSafeError& error);

template <class T>
using FsSafeResult = std::expected<T, FsSafeError>;

// Longest file name (one path component) Linux accepts, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Creates `folder` and every missing ancestor with mode 0700; existing folders are left as they are.
FsSafeResult<void> create_private_dirs(const std::filesystem::path& folder);

// What a finished write survives. `Synced` (file and folder synced) survives a power loss; `Cache`
// survives a crash of the program only, and spares the two syncs, which cost more than writing a small
// file: for copies of what another place keeps (a server's message), never for the only copy of mail.
enum class Durability { Synced, Cache };

// Writes `bytes` to `target` through a temporary sibling (created 0600 with O_EXCL|O_NOFOLLOW,
// synced unless `Cache`) that then replaces the target; the folder is synced after the rename unless
// `Cache`. The parent folder is created (0700) when missing; a bare file name is written in the current
// folder. On failure the target is untouched and the temporary file is removed.
FsSafeResult<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                     Durability durability = Durability::Synced);

// Syncs an existing file and its folder: a copy written as `Cache` becomes as durable as a `Synced` one.
FsSafeResult<void> sync_existing_file(const std::filesystem::path& path);

// Like `write_file_atomic`, but never replaces an existing file: the content is published under
// `unique_path_in_dir(folder, name)`'s naming ("facture (1).pdf", ...), taking the next number
// whenever another writer got there first. Answers the path written.
FsSafeResult<std::filesystem::path> write_file_unique_in_dir(const std::filesystem::path& folder,
                                                             std::string_view name, std::string_view bytes);

// Turns any text into a file name that is safe on every platform we exchange files with: control
// characters and < > : " / \ | ? * become "_", surrounding white space and leading dots go, trailing
// dots and spaces go, an empty result is "telechargement", reserved device names get a "_" prefix,
// and the result keeps at most 180 characters. The result may still exceed Linux's byte limit: a
// name that goes to disk goes through `fit_file_name` (the functions below do so themselves).
std::string sanitize_file_name(std::string_view name);

// `name` cut on a UTF-8 boundary to at most 255 bytes, shortening the part before the extension.
std::string fit_file_name(std::string_view name);

// The first free path in `folder` for the sanitised `name`: "name.ext", then "name (1).ext",
// "name (2).ext", ... Nothing is reserved: use `write_file_unique_in_dir` to write without a race.
std::filesystem::path unique_path_in_dir(const std::filesystem::path& folder, std::string_view name);

// Joins `relative` under `root` so that the result cannot leave it: absolute paths and ".." are
// refused, and the canonical form of what exists (links followed) must stay under the canonical
// root, compared component by component.
FsSafeResult<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view relative);

}  // namespace zx::core
