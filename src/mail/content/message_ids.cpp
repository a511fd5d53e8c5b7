/*
 * Normalizes one Message-ID, or a list by passing each entry through the single-id function.
 */
#include "mail/content/message_ids.hpp"

#include "core/text.hpp"

namespace zx::mail {

std::string angle_bracket_message_id(std::string_view id) {
  id = core::trim(id);
  if (id.empty()) return {};
  if (id.starts_with('<') && id.ends_with('>')) return std::string(id);
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  // A lone "<" is stripped to nothing and still comes out as "<>".
  return "<" + std::string(id) + ">";
}

std::vector<std::string> normalize_message_id_list(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    std::string normal = angle_bracket_message_id(id);
    // Only ids that trim to nothing come back empty; "<>" stays.
    if (!normal.empty()) out.push_back(std::move(normal));
  }
  return out;
}

}  // namespace zx::mail
