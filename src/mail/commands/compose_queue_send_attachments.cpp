/*
 * Turns a message's attachment list into contents held in memory, charging each one against a
 * single byte budget. The loop over the list hands the budget left to a helper that chooses
 * between picked file and blob, and files then go through a chunked reader. Results carry three
 * outcomes: bytes, nothing, or an error. Nothing means over the limit when it comes from the file
 * reader, but no source to read when it comes from the helper above it.
 */
#include "mail/commands/compose_queue_send_attachments.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "core/blob_store.hpp"
#include "core/fs_safe.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kNotPickedText =
    "Piece jointe non autorisee : selectionnez le fichier via le bouton Joindre.";
constexpr std::string_view kTooLargeText = "La taille totale des pieces jointes depasse 35 Mo.";

CommandError too_large() {
  return command_error_from_strs(kValidation, kTooLargeText, false);
}

std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The whole file, or none when it holds more than `limit` bytes; the error is the system's text.
std::expected<std::optional<std::string>, std::string> read_file_up_to(const std::string& path,
                                                                       std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal that arrives before any data interrupts the read; trying again keeps it from
    // failing the send.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before the close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(system_error_text(error));
    }
    // End of file. An empty file therefore returns an empty string, not none, and is still
    // attached.
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    // Tested after each chunk, so the content never exceeds the limit by more than 64 KiB. With a
    // limit of 10, a 10-byte file passes and an 11-byte one is refused.
    if (content.size() > limit) {
      ::close(fd);
      return std::optional<std::string>();
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

// The bytes of one attachment, none when it has no content to send, or the command's error.
// `allowance` is what the total may still grow by.
std::expected<std::optional<std::string>, CommandError> attachment_content(const MailState& state,
                                                                           const AttachmentDto& attachment,
                                                                           std::uint64_t allowance) {
  // The path wins when a digest is present too, and a path that was not picked is refused without
  // trying the digest.
  if (attachment.local_path) {
    const std::filesystem::path path(*attachment.local_path);
    if (!state.is_picked_path(PickedKind::File, path))
      return std::unexpected(command_error_from_strs(kValidation, kNotPickedText, false));
    auto content = read_file_up_to(canonical_path_text(path), allowance);
    if (!content) return std::unexpected(internal_error("Lecture piece jointe echouee : " + content.error()));
    if (!*content) return std::unexpected(too_large());
    return std::move(*content);
  }
  // The allowance does not reach the blob read; the caller's check of the total covers blobs.
  if (attachment.sha256_hex) {
    auto blob = core::read_blob_by_sha256(state.blobs_dir(), *attachment.sha256_hex);
    // A malformed digest is the caller's mistake, not a store failure worth retrying.
    if (!blob && blob.error().kind == core::FsSafeError::Kind::InvalidSha256)
      return std::unexpected(new_command_error(kValidation, core::fmt_fs_safe_error(blob.error()), false));
    if (!blob) return std::unexpected(internal_error(core::fmt_fs_safe_error(blob.error())));
    if (!*blob)
      return std::unexpected(new_command_error(kValidation, "Blob piece jointe introuvable.", false));
    return std::move(*blob);
  }
  return std::optional<std::string>();
}

}  // namespace

std::expected<std::vector<OutgoingAttachment>, CommandError> gather_outgoing_attachments(
    const MailState& state, const std::vector<AttachmentDto>& attachments) {
  std::vector<OutgoingAttachment> gathered;
  std::uint64_t total = 0;
  for (const AttachmentDto& attachment : attachments) {
    // Cannot wrap below zero, since the check further down ends the loop as soon as the total
    // passes the maximum.
    auto content = attachment_content(state, attachment, kMaxOutgoingAttachmentBytes - total);
    if (!content) return std::unexpected(std::move(content.error()));
    if (!*content) continue;
    total += (*content)->size();
    if (total > kMaxOutgoingAttachmentBytes) return std::unexpected(too_large());
    gathered.push_back(
        {core::sanitize_file_name(attachment.filename), attachment.mime_type, std::move(**content)});
  }
  return gathered;
}

}  // namespace zx::mail
