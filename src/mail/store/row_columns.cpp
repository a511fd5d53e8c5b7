#include "mail/store/row_columns.hpp"

#include "mail/records/json_lists.hpp"

namespace zx::mail {

std::uint32_t stored_uid(std::int64_t value) {
  return value < 0 ? 0u : static_cast<std::uint32_t>(value & 0xFFFFFFFF);
}

void ColumnCursor::read(std::uint64_t& out) {
  const std::int64_t value = row_.integer(next_++);
  out = value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

void ColumnCursor::read(std::vector<std::string>& out) {
  out = or_empty(parse_string_list_json(row_.text(next_++)));
}

void ColumnCursor::read(std::vector<AddressEntry>& out) {
  out = or_empty(parse_address_list_json(row_.text(next_++)));
}

}  // namespace zx::mail
