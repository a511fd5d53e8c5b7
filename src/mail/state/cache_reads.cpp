/*
 * Finds cached bytes through the blob store, which is asked by hash name and not by full path.
 * Both functions keep a failed read (an error) apart from a blob that is not there (an empty
 * optional), and the attachment read falls back on the path read.
 */
#include "mail/state/cache_reads.hpp"

#include <fmt/format.h>

#include "core/blob_store.hpp"
#include "core/text.hpp"

namespace zx::mail {

std::expected<std::string, std::string> read_blob_by_relpath(const std::filesystem::path& blobs_dir,
                                                             std::string_view relpath) {
  // For "ab/<hash>" the slash is at 2, so the name starts at 3; without a slash the whole text is
  // the name.
  const auto slash = relpath.rfind('/');
  const std::string_view name =
      core::trim(slash == std::string_view::npos ? relpath : relpath.substr(slash + 1));
  auto bytes = core::read_blob_by_sha256(blobs_dir, name);
  if (!bytes)
    return std::unexpected(
        fmt::format("Lecture blob impossible : {}", core::fmt_fs_safe_error(bytes.error())));
  if (!*bytes) return std::unexpected(std::string("Contenu local du message introuvable dans le cache."));
  return std::move(**bytes);
}

std::expected<std::string, std::string> read_attachment_bytes(const MailState& state,
                                                              const AttachmentDto& attachment) {
  if (attachment.sha256_hex) {
    auto bytes = core::read_blob_by_sha256(state.blobs_dir(), *attachment.sha256_hex);
    // A read error ends here, even when a path is stored; only a missing blob goes on to it.
    if (!bytes) return std::unexpected(core::fmt_fs_safe_error(bytes.error()));
    if (*bytes) return std::move(**bytes);
  }
  if (attachment.local_blob_relpath) {
    // A stored path that cannot be read falls through to the message below.
    if (auto bytes = read_blob_by_relpath(state.blobs_dir(), *attachment.local_blob_relpath))
      return std::move(*bytes);
  }
  return std::unexpected(std::string(
      "Contenu de la piece jointe absent du cache local. Synchronisez le dossier puis reessayez."));
}

}  // namespace zx::mail
