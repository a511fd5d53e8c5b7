/*
 * Rebuilds the brackets of a trimmed Message-ID unless both ends already have one.
 */
#include "mail/content/message_id_form.hpp"

#include "core/text.hpp"

namespace zx::mail {

std::string angle_bracket_message_id(std::string_view id) {
  id = core::trim(id);
  if (id.empty()) return {};
  // Only the two ends are checked: "<<a>>" passes unchanged.
  if (id.starts_with('<') && id.ends_with('>')) return std::string(id);
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return "<" + std::string(id) + ">";
}

}  // namespace zx::mail
