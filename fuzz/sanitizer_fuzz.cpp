// Any input: no crash, no sanitiser finding, no forbidden markup in the output, and nothing remote
// left live for a second pass to find. (Output is not a fixed point: removing tfoot, for one, lets
// the parser add tbody on the next pass.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mail/content/html_policy.hpp"
#include "mail/content/remote_images.hpp"

namespace {

// The element names of the start and end tags of serialised output; attribute values are quoted
// and may hold "<" and ">" as text.
std::vector<std::string> tag_names(std::string_view html) {
  std::vector<std::string> names;
  bool in_tag = false, in_value = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (!in_tag) {
      if (c != '<') continue;
      in_tag = true;
      std::size_t end = i + 1 + (i + 1 < html.size() && html[i + 1] == '/');
      const std::size_t start = end;
      while (end < html.size() && html[end] != ' ' && html[end] != '>') ++end;
      names.emplace_back(html.substr(start, end - start));
    } else if (c == '"') {
      in_value = !in_value;
    } else if (c == '>' && !in_value) {
      in_tag = false;
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const zx::mail::SanitizedHtml blocked = zx::mail::sanitize_and_block_remote_images(html);
  const std::string clean = zx::mail::sanitize_html(html);
  if (zx::mail::sanitize_and_block_remote_images(clean).count != 0) std::abort();
  // Every remote source was disarmed: a second pass finds none left to block.
  const zx::mail::SanitizedHtml again = zx::mail::sanitize_and_block_remote_images(blocked.html);
  if (again.count != 0) std::abort();
  if (blocked.blocked_urls.size() > blocked.count) std::abort();
  // Markup only ever comes from the allow-list: every tag of the output names an allowed element.
  for (const std::string& name : tag_names(blocked.html)) {
    if (!zx::mail::is_allowed_html_element(name)) std::abort();
  }
  return 0;
}
