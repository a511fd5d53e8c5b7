#pragma once
// Lists kept as JSON text in the store's *_json columns and given as command arguments.
//
// Column readers report errors, but every store caller takes the empty list on error and drops the
// error (`or_empty`): a stored list that cannot be read shows as empty, without a report.
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "mail/records/address_entry.hpp"
#include "mail/records/attachment_dto.hpp"

namespace zx::mail {

std::string write_string_list_json(const std::vector<std::string>& list);
std::string write_address_list_json(const std::vector<AddressEntry>& list);
std::string write_attachment_list_json(const std::vector<AttachmentDto>& list);

core::json::Read<std::vector<std::string>> parse_string_list_json(std::string_view text);
core::json::Read<std::vector<AddressEntry>> parse_address_list_json(std::string_view text);
core::json::Read<std::vector<AttachmentDto>> parse_attachment_list_json(std::string_view text);

// An argument already parsed by the shell; the caller handles "absent" and null before calling.
core::json::Read<std::vector<AddressEntry>> read_address_list_arg(const core::json::Node& value);
core::json::Read<std::vector<AttachmentDto>> read_attachment_list_arg(const core::json::Node& value);

// A list of records, each written by `serialize`, as a JSON array inside a record.
template <class T, class F>
core::json::Ordered record_list_array(const std::vector<T>& list, F&& serialize) {
  core::json::Ordered array = core::json::Ordered::array();
  for (const T& item : list) array.push_back(serialize(item));
  return array;
}

// A list of records written by `serialize` as one compact JSON array.
template <class T, class F>
std::string write_record_list_json(const std::vector<T>& list, F&& serialize) {
  return core::json::write_compact(record_list_array(list, serialize));
}

// The lists carried inside records.
core::json::Ordered string_list_array(const std::vector<std::string>& list);
core::json::Ordered address_list_array(const std::vector<AddressEntry>& list);
core::json::Ordered attachment_list_array(const std::vector<AttachmentDto>& list);

// The store's policy for stored lists: unreadable means empty.
template <class T>
std::vector<T> or_empty(core::json::Read<std::vector<T>> list) {
  return list ? std::move(*list) : std::vector<T>{};
}

}  // namespace zx::mail
