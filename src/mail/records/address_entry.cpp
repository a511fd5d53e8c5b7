/*
 * Turns one address into JSON, as an ordered value or a key-sorted one, and reads it back through
 * a field table whose order also gives the positions of the array form.
 */
#include "mail/records/address_entry.hpp"

namespace zx::mail {

using core::json::Field;

core::json::Ordered serialize_address_entry(const AddressEntry& entry) {
  return {{"name", entry.name}, {"email", entry.email}};
}

nlohmann::json serialize_address_entry_value(const AddressEntry& entry) {
  return {{"name", entry.name}, {"email", entry.email}};
}

core::json::Read<AddressEntry> read_address_entry(const core::json::Node& node) {
  // Built on the first call and shared by later ones. An absent name is cleared to empty, while
  // email has no fallback and is required.
  static const std::array<Field<AddressEntry>, 2> kFields = {
      core::json::optional_field(
          core::json::string_field("name", &AddressEntry::name), [](AddressEntry& e) { e.name.clear(); },
          /*in_array=*/true),
      core::json::string_field("email", &AddressEntry::email),
  };
  return core::json::read_record(node, "AddressEntry", kFields);
}

}  // namespace zx::mail
