#pragma once
// One attachment: a row of a received message, or a file of mail being written (then `local_path`
// holds the file picked in a native dialog). Lists of it are stored and come back as arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "mail/records/record_fields.hpp"

namespace zx::mail {

struct AttachmentDto {
  std::string id;
  std::string message_id;
  std::string part_id;
  std::optional<std::string> content_id;
  std::string filename;
  std::string mime_type;
  std::uint64_t size_bytes = 0;
  bool is_inline = false;
  std::optional<std::string> sha256_hex;
  std::optional<std::string> local_blob_relpath;  // "ab/<64 hex digits>" under the blob folder
  bool is_downloaded = false;
  // Not checked here: the sending command decides whether a path may be read.
  std::optional<std::string> local_path;

  bool operator==(const AttachmentDto&) const = default;
};

// The members an attachment row stores, in the row's column order; every one but `filename` may be
// left out of what is read.
inline constexpr auto kAttachmentRowFields = std::tuple{
    optional_field("id", &AttachmentDto::id),
    optional_field("message_id", &AttachmentDto::message_id),
    optional_field("part_id", &AttachmentDto::part_id),
    optional_field("content_id", &AttachmentDto::content_id),
    field("filename", &AttachmentDto::filename),
    optional_field("mime_type", &AttachmentDto::mime_type),
    optional_field("size_bytes", &AttachmentDto::size_bytes),
    optional_field("is_inline", &AttachmentDto::is_inline),
    optional_field("sha256_hex", &AttachmentDto::sha256_hex),
    optional_field("local_blob_relpath", &AttachmentDto::local_blob_relpath),
    optional_field("is_downloaded", &AttachmentDto::is_downloaded),
};
// Every member, in the record's key order: the stored ones and the file of mail being written.
inline constexpr auto kAttachmentFields = std::tuple_cat(
    kAttachmentRowFields, std::tuple{optional_field("local_path", &AttachmentDto::local_path)});

// In the order of `kAttachmentFields`.
enum class AttachmentKey {
  Id,
  MessageId,
  PartId,
  ContentId,
  Filename,
  MimeType,
  SizeBytes,
  IsInline,
  Sha256Hex,
  LocalBlobRelpath,
  IsDownloaded,
  LocalPath,
};

// Exact, case-sensitive: only the record's own twelve keys match.
std::optional<AttachmentKey> match_attachment_key(std::string_view key);

core::json::Ordered serialize_attachment_dto(const AttachmentDto& attachment);
// The same twelve members in a value built in memory (keys sorted), for event payloads.
nlohmann::json serialize_attachment_value(const AttachmentDto& attachment);
// An attachment inside a record written from its field list.
inline core::json::Ordered json_value(const AttachmentDto& attachment) {
  return serialize_attachment_dto(attachment);
}

// Object form (only `filename` required) or positional form (at least the first five values).
core::json::Read<AttachmentDto> read_attachment_dto(const core::json::Node& node);

}  // namespace zx::mail
