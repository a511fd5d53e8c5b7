#pragma once
// One mail address with its display name, as carried in the To, Cc, Bcc and Reply-To lists.
#include <string>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace zx::mail {

struct AddressEntry {
  std::string name;   // empty when the address has none
  std::string email;  // not checked: any text is kept as given

  bool operator==(const AddressEntry&) const = default;
};

core::json::Ordered serialize_address_entry(const AddressEntry& entry);
// The same two members in a value built in memory (keys sorted), for event payloads.
nlohmann::json serialize_address_entry_value(const AddressEntry& entry);
// An address inside a record written from its field list.
inline core::json::Ordered json_value(const AddressEntry& entry) {
  return serialize_address_entry(entry);
}

// Object form {name?, email} or positional form [name?, email].
core::json::Read<AddressEntry> read_address_entry(const core::json::Node& node);

}  // namespace zx::mail
