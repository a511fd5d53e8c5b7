#pragma once
// One attachment: a row of a received message, or a file of mail being written (then `local_path`
// holds the file picked in a native dialog). Lists of it are stored and come back as arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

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

// Object form (only `filename` required) or positional form (at least the first five values).
core::json::Read<AttachmentDto> read_attachment_dto(const core::json::Node& node);

}  // namespace zx::mail
