#include "mail/records/attachment_dto.hpp"

#include <array>

namespace zx::mail {
namespace {

using core::json::Field;
using core::json::or_null;

constexpr std::array<std::string_view, 12> kKeys = {
    "id",         "message_id", "part_id",    "content_id",         "filename",      "mime_type",
    "size_bytes", "is_inline",  "sha256_hex", "local_blob_relpath", "is_downloaded", "local_path",
};

// Every key but `filename` may be left out; the positional form may stop after `filename`.
template <class F>
Field<AttachmentDto> defaulted(F field_maker, std::string_view key, auto member) {
  return core::json::optional_field<AttachmentDto>(
      field_maker(key, member), [member](AttachmentDto& a) { a.*member = {}; }, /*in_array=*/true);
}

}  // namespace

std::optional<AttachmentKey> match_attachment_key(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<AttachmentKey>(i);
  }
  return std::nullopt;
}

core::json::Ordered serialize_attachment_dto(const AttachmentDto& a) {
  return {{"id", a.id},
          {"message_id", a.message_id},
          {"part_id", a.part_id},
          {"content_id", or_null(a.content_id)},
          {"filename", a.filename},
          {"mime_type", a.mime_type},
          {"size_bytes", a.size_bytes},
          {"is_inline", a.is_inline},
          {"sha256_hex", or_null(a.sha256_hex)},
          {"local_blob_relpath", or_null(a.local_blob_relpath)},
          {"is_downloaded", a.is_downloaded},
          {"local_path", or_null(a.local_path)}};
}

nlohmann::json serialize_attachment_value(const AttachmentDto& a) {
  return nlohmann::json(serialize_attachment_dto(a));
}

core::json::Read<AttachmentDto> read_attachment_dto(const core::json::Node& node) {
  using A = AttachmentDto;
  const auto text = core::json::string_field<A>;
  const auto optional_text = core::json::optional_string_field<A>;
  const auto flag = core::json::bool_field<A>;
  const auto size = core::json::integer_field<A, std::uint64_t>;
  static const std::array<Field<A>, 12> kFields = {
      defaulted(text, "id", &A::id),
      defaulted(text, "message_id", &A::message_id),
      defaulted(text, "part_id", &A::part_id),
      defaulted(optional_text, "content_id", &A::content_id),
      text("filename", &A::filename),
      defaulted(text, "mime_type", &A::mime_type),
      defaulted(size, "size_bytes", &A::size_bytes),
      defaulted(flag, "is_inline", &A::is_inline),
      defaulted(optional_text, "sha256_hex", &A::sha256_hex),
      defaulted(optional_text, "local_blob_relpath", &A::local_blob_relpath),
      defaulted(flag, "is_downloaded", &A::is_downloaded),
      defaulted(optional_text, "local_path", &A::local_path),
  };
  return core::json::read_record(node, "AttachmentDto", kFields);
}

}  // namespace zx::mail
