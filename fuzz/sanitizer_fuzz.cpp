// Any input: no crash, no sanitiser finding, and output that is stable under a second pass with
// nothing remote left live.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"

#include "mail/content/remote_images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const zx::mail::SanitizedHtml blocked = zx::mail::sanitize_and_block_remote_images(html);
  const std::string clean = zx::mail::sanitize_html(html);

  // Sanitised output is a fixed point: cleaning it again changes nothing.
  if (zx::mail::sanitize_html(clean) != clean) std::abort();
  // Every remote source was disarmed: a second pass finds none left to block.
  const zx::mail::SanitizedHtml again = zx::mail::sanitize_and_block_remote_images(blocked.html);
  if (again.count != 0) std::abort();
  if (blocked.blocked_urls.size() > blocked.count) std::abort();
  // Markup only ever comes from the allow-list: no forbidden element can appear in the output.
  const std::string lowered = zx::core::ascii_lower(blocked.html);
  for (std::string_view tag : {"<script", "<style", "<svg", "<math", "<iframe", "<object", "<embed", "<form"}) {
    if (lowered.find(tag) != std::string::npos) std::abort();
  }
  return 0;
}
