/*
 * Renders address entries as display text, one string per entry, then joined into a single line.
 */
#include "mail/store/address_text.hpp"

#include "core/text.hpp"

namespace zx::mail {

std::vector<std::string> format_address_list(const std::vector<AddressEntry>& entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const AddressEntry& entry : entries) {
    const std::string_view name = core::trim(entry.name);
    if (name.empty()) {
      texts.push_back(entry.email);
    } else {
      texts.push_back(std::string(name) + " <" + std::string(core::trim(entry.email)) + ">");
    }
  }
  return texts;
}

std::string address_list_text(const std::vector<AddressEntry>& entries) {
  std::string joined;
  for (const std::string& text : format_address_list(entries)) {
    if (!joined.empty()) joined.append(", ");
    joined.append(text);
  }
  return joined;
}

}  // namespace zx::mail
