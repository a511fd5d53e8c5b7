/*
 * Writes files so that a reader sees either nothing new or the complete content, and builds file
 * names and paths that stay inside a given folder. Both writers fill a temporary file in the
 * destination folder, then publish it under its final name: write_file_atomic replaces what is
 * there, write_file_unique_in_dir tries numbered names until one is free. Names pass through
 * sanitize_file_name and numbered_name, which handle forbidden characters and the length limit.
 * safe_join covers relative paths, checking them both as text and after links are resolved.
 */
#include "core/fs_safe.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "core/text.hpp"

namespace zx::core {
namespace fs = std::filesystem;
namespace {

FsSafeError io_error(int err) {
  return {FsSafeError::Kind::Io, std::system_category().message(err)};
}
FsSafeError io_error(const std::error_code& ec) {
  return {FsSafeError::Kind::Io, ec.message()};
}
FsSafeError traversal(std::string_view text) {
  return {FsSafeError::Kind::TraversalForbidden, std::string(text)};
}

// Makes temporary names unique within the process; the process id separates processes.
std::atomic<std::uint64_t> temp_counter{0};

// `head` + `tail` cut to the 255-byte limit, shortening `head` (on a UTF-8 boundary) first.
std::string fit_name(std::string_view head, std::string_view tail) {
  if (head.size() + tail.size() <= kMaxFileNameBytes) return std::string(head) + std::string(tail);
  if (tail.size() >= kMaxFileNameBytes) return std::string(truncate_utf8_bytes(tail, kMaxFileNameBytes));
  // A 300-byte head with the tail ".pdf" is cut to at most 251 bytes, so the tail survives whole.
  return std::string(truncate_utf8_bytes(head, kMaxFileNameBytes - tail.size())) + std::string(tail);
}

FsSafeResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    // write may accept only part of the data; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Best effort: a rename is durable once its folder is synced, but some file systems refuse to sync
// a folder, and the content is already in place by then.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Writes `bytes` into a new temporary file in `folder` named after `base`, synced unless `Cache`.
FsSafeResult<fs::path> write_temp_file(const fs::path& folder, std::string_view base, std::string_view bytes,
                                       Durability durability = Durability::Synced) {
  const auto counter = temp_counter.fetch_add(1);
  // Base "a.txt" in process 42 with counter 0 gives ".a.txt.42.0.tmp". The process id and counter
  // sit in the tail, which fit_name keeps when a long base is shortened. Staying in the
  // destination folder keeps the later rename within one file system.
  const fs::path temp =
      folder / fit_name(fmt::format(".{}", base), fmt::format(".{}.{}.tmp", ::getpid(), counter));
  // O_EXCL: a name we did not create is never written nor removed; O_NOFOLLOW: no planted link.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error(errno));
  auto written = write_all(fd, bytes);
  if (written && durability == Durability::Synced && ::fsync(fd) != 0)
    written = std::unexpected(io_error(errno));
  // Some file systems report a failed write only on close, so its result counts too, unless an
  // earlier error is already held.
  if (::close(fd) != 0 && written) written = std::unexpected(io_error(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(written.error());
  }
  return temp;
}

// Moves `from` to `to` unless `to` exists. Answers false on a clash.
FsSafeResult<bool> publish_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // The temporary file stays in place on a clash, so the caller can try the next name with it.
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(io_error(errno));
  // The file system cannot rename without replacing: a hard link fails on a clash as well.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(io_error(errno));
  }
  ::unlink(from.c_str());
  return true;
}

fs::path folder_of(const fs::path& target) {
  // A bare file name has an empty parent, which open would reject; "." stands for the current
  // folder.
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

bool is_reserved_device_name(std::string_view name) {
  // Windows reserves these names whatever the extension, so "con.txt" is matched by its "con". COM
  // and LPT need exactly one digit from 1 to 9: "COM1" matches, "COM10" does not.
  const std::string stem(name.substr(0, name.find('.')));
  std::string upper;
  for (const char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

bool is_forbidden_in_name(char32_t cp) {
  // The ASCII control characters, DEL and the C1 controls.
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  return cp == '<' || cp == '>' || cp == ':' || cp == '"' || cp == '/' || cp == '\\' || cp == '|' ||
         cp == '?' || cp == '*';
}

std::string replace_forbidden_characters(std::string_view name) {
  std::string out;
  for (std::size_t pos = 0; pos < name.size();) {
    // Moves pos past the character it reads; the loop has no other step.
    const char32_t cp = next_code_point(name, pos);
    if (is_forbidden_in_name(cp)) {
      out += '_';
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

// True when `path` is `root` or lies under it, comparing whole components ("/x/blobs2" is not
// under "/x/blobs").
bool is_within(const fs::path& path, const fs::path& root) {
  // Compares names only, so both paths must already be canonical: a ".." or a link would not be
  // noticed here.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The name of `folder`/`stem (n)ext`, or of `stem ext` for n = 0, within the byte limit.
std::string numbered_name(std::string_view stem, std::string_view ext, std::uint64_t n) {
  const std::string suffix = n == 0 ? std::string() : fmt::format(" ({})", n);
  // Keep at least one byte of room for the stem, so every number still gives a distinct name.
  const std::size_t room_for_ext = kMaxFileNameBytes - suffix.size() - 1;
  const std::string_view kept_ext = ext.size() > room_for_ext ? truncate_utf8_bytes(ext, room_for_ext) : ext;
  return fit_name(stem, suffix + std::string(kept_ext));
}

// Splits a sanitised name at its last dot, unless that dot is the first or the last character.
std::pair<std::string, std::string> split_extension(const std::string& safe) {
  const auto dot = safe.rfind('.');
  // "a.tar.gz" splits into "a.tar" and ".gz"; ".profile" and "name." have no extension. The dot
  // belongs to the extension, so joining the two parts gives the name back.
  if (dot == std::string::npos || dot == 0 || dot + 1 == safe.size()) return {safe, ""};
  return {safe.substr(0, dot), safe.substr(dot)};
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link with a missing target still counts as an
  // entry. A failed lookup counts as none.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::string fmt_fs_safe_error(const FsSafeError& error) {
  switch (error.kind) {
    case FsSafeError::Kind::Io:
      return fmt::format("erreur d'entree/sortie : {}", error.detail);
    case FsSafeError::Kind::TraversalForbidden:
      return fmt::format("traversee de repertoire interdite : {}", error.detail);
    case FsSafeError::Kind::InvalidSha256:
      return fmt::format("empreinte SHA-256 invalide : {}", error.detail);
    case FsSafeError::Kind::InvalidFileName:
      return fmt::format("nom de fichier invalide : {}", error.detail);
  }
  return error.detail;
}

// Walks down from the top and tries mkdir at each level instead of testing first, so a folder made
// meanwhile by another process is no error. Existing folders keep their mode; 0700 applies to new
// ones.
FsSafeResult<void> create_private_dirs(const fs::path& folder) {
  fs::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (part.empty() || part == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return std::unexpected(io_error(errno));
    struct stat info {};
    // stat follows links, so a link to a folder is accepted as a level of the path.
    if (::stat(prefix.c_str(), &info) != 0) return std::unexpected(io_error(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(io_error(ENOTDIR));
  }
  return {};
}

FsSafeResult<void> write_file_atomic(const fs::path& target, std::string_view bytes, Durability durability) {
  const fs::path folder = folder_of(target);
  if (!target.parent_path().empty()) {
    if (auto made = create_private_dirs(folder); !made) return made;
  }
  const std::string name = target.filename().string();
  // Affects the temporary name alone; the target keeps its own. Shortening in fit_name works on
  // UTF-8 boundaries, so other bytes are not passed to it.
  const std::string base = !name.empty() && is_valid_utf8(name) ? name : "fichier";
  auto temp = write_temp_file(folder, base, bytes, durability);
  if (!temp) return std::unexpected(temp.error());
  // rename swaps the name in one step. The content was synced before it and the folder is synced
  // after it, so with Synced a name on disk does not get ahead of its content.
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(io_error(err));
  }
  if (durability == Durability::Synced) sync_folder(folder);
  return {};
}

FsSafeResult<void> sync_existing_file(const fs::path& path) {
  // O_NOFOLLOW refuses a link as the last component. A read-only descriptor is enough for fsync on
  // Linux.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  FsSafeResult<void> synced;
  if (::fsync(fd) != 0) synced = std::unexpected(io_error(errno));
  ::close(fd);
  if (synced) sync_folder(folder_of(path));
  return synced;
}

FsSafeResult<fs::path> write_file_unique_in_dir(const fs::path& folder, std::string_view name,
                                                std::string_view bytes) {
  if (!folder.empty()) {
    if (auto made = create_private_dirs(folder); !made) return std::unexpected(made.error());
  }
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  const auto [stem, ext] = split_extension(sanitize_file_name(name));
  // The bytes are written and synced once, before a name is chosen; each clash below costs one
  // more rename attempt, not another copy.
  auto temp = write_temp_file(dir, stem + ext, bytes);
  if (!temp) return std::unexpected(temp.error());
  for (std::uint64_t n = 0;; ++n) {
    const fs::path candidate = dir / numbered_name(stem, ext, n);
    auto published = publish_without_replacing(*temp, candidate);
    if (!published) {
      ::unlink(temp->c_str());
      return std::unexpected(published.error());
    }
    if (*published) {
      sync_folder(dir);
      // With an empty folder the caller gets "a.txt", not "./a.txt".
      return folder.empty() ? fs::path(candidate.filename()) : candidate;
    }
  }
}

std::string sanitize_file_name(std::string_view name) {
  // The order matters: separators turn into "_" before the dots are stripped, so
  // "../../etc/passwd" ends as "_.._etc_passwd", a single component.
  const std::string replaced = replace_forbidden_characters(name);
  std::string_view text = trim(replaced);
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
  // Reached by names made only of blanks and dots, such as "..", which must not be used as a file
  // name.
  if (text.empty()) return "telechargement";
  if (is_reserved_device_name(text)) return "_" + std::string(text);
  // Counts characters, not bytes: 180 of them can take 720 bytes in UTF-8, so callers in this code
  // still apply numbered_name for the 255-byte limit.
  return std::string(truncate_code_points(text, 180));
}

std::string fit_file_name(std::string_view name) {
  const auto [stem, ext] = split_extension(std::string(name));
  // Shortens the stem before the extension and changes nothing else; forbidden characters are not
  // replaced here.
  return numbered_name(stem, ext, 0);
}

fs::path unique_path_in_dir(const fs::path& folder, std::string_view name) {
  const auto [stem, ext] = split_extension(sanitize_file_name(name));
  // Tries "a.pdf", "a (1).pdf", "a (2).pdf" and so on. The name is not reserved, so another writer
  // may take it before the caller creates the file; write_file_unique_in_dir chooses and publishes
  // in one step.
  for (std::uint64_t n = 0;; ++n) {
    fs::path candidate = folder / numbered_name(stem, ext, n);
    if (!entry_exists(candidate)) return candidate;
  }
}

FsSafeResult<fs::path> safe_join(const fs::path& root, std::string_view relative) {
  const fs::path rel(relative);
  // Appending an absolute path with "/" would discard the root altogether.
  if (rel.has_root_path()) return std::unexpected(traversal(relative));
  fs::path kept;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    // Refused even where it would stay inside, as in "a/../b"; "a/./b" is accepted as "a/b".
    if (part == "..") return std::unexpected(traversal(relative));
    kept /= part;
  }
  // "" and "." would name the root itself, which is not a valid answer.
  if (kept.empty()) return std::unexpected(traversal("chemin vide"));

  std::error_code ec;
  // canonical needs an existing path, so a missing root is an Io error.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(io_error(ec));
  const fs::path joined = canonical_root / kept;

  if (fs::exists(joined, ec)) {
    fs::path resolved = fs::canonical(joined, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (!is_within(resolved, canonical_root)) return std::unexpected(traversal(relative));
    // The answer has its links resolved and may therefore differ from root plus relative.
    return resolved;
  }
  // Nothing there yet: whatever exists on the way (a link included) must still lead under the root.
  for (fs::path ancestor = joined.parent_path(); !ancestor.empty(); ancestor = ancestor.parent_path()) {
    // The nearest existing ancestor decides, since the components below it do not exist yet and
    // cannot lead elsewhere. A link with a missing target counts as existing, and canonical then
    // fails with an Io error.
    if (entry_exists(ancestor)) {
      const fs::path resolved = fs::canonical(ancestor, ec);
      if (ec) return std::unexpected(io_error(ec));
      if (!is_within(resolved, canonical_root)) return std::unexpected(traversal(relative));
      return joined;
    }
    // The parent of "/" is "/" itself; without this stop the loop would not end.
    if (ancestor == ancestor.parent_path()) break;
  }
  return joined;
}

}  // namespace zx::core
