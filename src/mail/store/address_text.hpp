#pragma once
// Address lists as plain text, the form the full-text index and the rules see.
#include <string>
#include <vector>

#include "mail/records/address_entry.hpp"

namespace zx::mail {

// One text per entry, in order: "Name <address>" (both trimmed) when the trimmed name is not empty,
// else the address exactly as stored.
std::vector<std::string> format_address_list(const std::vector<AddressEntry>& entries);

// The texts of `format_address_list` joined with ", ".
std::string address_list_text(const std::vector<AddressEntry>& entries);

}  // namespace zx::mail
