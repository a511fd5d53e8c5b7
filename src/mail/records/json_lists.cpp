/*
 * Converts lists of strings, addresses and attachments between vectors and JSON. Writing goes
 * through an array value, which can be nested in a record or turned into compact text. Reading
 * uses the same element reader for stored text and for command arguments, so both accept the same
 * forms of a record.
 */
#include "mail/records/json_lists.hpp"

namespace zx::mail {

core::json::Ordered string_list_array(const std::vector<std::string>& list) {
  // Strings need no record serializer, so the lambda wraps each one as a JSON string value. An
  // empty list gives [] and not null.
  return record_list_array(list, [](const std::string& s) { return core::json::Ordered(s); });
}

core::json::Ordered address_list_array(const std::vector<AddressEntry>& list) {
  return record_list_array(list, serialize_address_entry);
}

// Elements are written from the full field list, local_path included, so the picked file of unsent
// mail is kept in the text.
core::json::Ordered attachment_list_array(const std::vector<AttachmentDto>& list) {
  return record_list_array(list, serialize_attachment_dto);
}

std::string write_string_list_json(const std::vector<std::string>& list) {
  return core::json::write_compact(string_list_array(list));
}

std::string write_address_list_json(const std::vector<AddressEntry>& list) {
  return core::json::write_compact(address_list_array(list));
}

std::string write_attachment_list_json(const std::vector<AttachmentDto>& list) {
  return core::json::write_compact(attachment_list_array(list));
}

core::json::Read<std::vector<std::string>> parse_string_list_json(std::string_view text) {
  return core::json::read_text(
      text, [](const core::json::Node& n) { return core::json::read_sequence(n, core::json::read_string); });
}

// An element that cannot be read fails the whole list; no shortened list is returned.
core::json::Read<std::vector<AddressEntry>> parse_address_list_json(std::string_view text) {
  return core::json::read_text(
      text, [](const core::json::Node& n) { return core::json::read_sequence(n, read_address_entry); });
}

core::json::Read<std::vector<AttachmentDto>> parse_attachment_list_json(std::string_view text) {
  return core::json::read_text(
      text, [](const core::json::Node& n) { return core::json::read_sequence(n, read_attachment_dto); });
}

// Starts from a parsed node, so it skips the text step of parse_address_list_json. Null is not
// turned into an empty list here.
core::json::Read<std::vector<AddressEntry>> read_address_list_arg(const core::json::Node& value) {
  return core::json::read_sequence(value, read_address_entry);
}

core::json::Read<std::vector<AttachmentDto>> read_attachment_list_arg(const core::json::Node& value) {
  return core::json::read_sequence(value, read_attachment_dto);
}

}  // namespace zx::mail
