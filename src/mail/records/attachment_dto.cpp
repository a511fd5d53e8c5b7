/*
 * Writes and reads attachments from the single list kAttachmentFields, which also drives the key
 * lookup, so the three cannot disagree on names.
 */
#include "mail/records/attachment_dto.hpp"

namespace zx::mail {

std::optional<AttachmentKey> match_attachment_key(std::string_view key) {
  static constexpr auto kKeys = field_keys(kAttachmentFields);
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    // The index becomes the enum value directly, so AttachmentKey must keep the list's order:
    // "size_bytes" is found at 6, which is SizeBytes.
    if (kKeys[i] == key) return static_cast<AttachmentKey>(i);
  }
  return std::nullopt;
}

core::json::Ordered serialize_attachment_dto(const AttachmentDto& a) {
  return write_record_fields(a, kAttachmentFields);
}

nlohmann::json serialize_attachment_value(const AttachmentDto& a) {
  return nlohmann::json(serialize_attachment_dto(a));
}

core::json::Read<AttachmentDto> read_attachment_dto(const core::json::Node& node) {
  static const auto kFields = json_fields(kAttachmentFields);
  return core::json::read_record(node, "AttachmentDto", kFields);
}

}  // namespace zx::mail
