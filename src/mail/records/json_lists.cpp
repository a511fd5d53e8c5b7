#include "mail/records/json_lists.hpp"

namespace zx::mail {

std::string write_string_list_json(const std::vector<std::string>& list) {
  return write_record_list_json(list, [](const std::string& s) { return core::json::Ordered(s); });
}

std::string write_address_list_json(const std::vector<AddressEntry>& list) {
  return write_record_list_json(list, serialize_address_entry);
}

core::json::Read<std::vector<std::string>> parse_string_list_json(std::string_view text) {
  return core::json::read_text(
      text, [](const core::json::Node& n) { return core::json::read_sequence(n, core::json::read_string); });
}

core::json::Read<std::vector<AddressEntry>> parse_address_list_json(std::string_view text) {
  return core::json::read_text(
      text, [](const core::json::Node& n) { return core::json::read_sequence(n, read_address_entry); });
}

core::json::Read<std::vector<AddressEntry>> read_address_list_arg(const core::json::Node& value) {
  return core::json::read_sequence(value, read_address_entry);
}

}  // namespace zx::mail
