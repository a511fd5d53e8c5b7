/*
 * Puts a message's own images into its HTML as data: URLs. The images are taken in order, each
 * working on the HTML the one before it left and drawing on one budget for the whole message.
 * Parts that are refused, empty, too large or not referenced are passed over.
 */
#include "mail/content/cid_images.hpp"

#include <optional>
#include <span>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "mail/content/html_policy.hpp"

namespace zx::mail {

std::string make_data_url(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," +
         core::base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

namespace {

// The HTML names the id without the angle brackets that a Content-ID header puts around it.
std::string_view bare_content_id(std::string_view id) {
  id = core::trim(id);
  while (!id.empty() && id.front() == '<') id.remove_prefix(1);
  while (!id.empty() && id.back() == '>') id.remove_suffix(1);
  return id;
}

// Replaces occurrences of `from` by `to` while the budget lasts.
std::string replace_within_budget(const std::string& text, const std::string& from, const std::string& to,
                                  std::size_t& budget) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    // Each copy has the same size, so once one does not fit the rest are left too; what remains of
    // the budget can still serve a smaller image later.
    if (to.size() > budget) break;
    budget -= to.size();
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

}  // namespace

std::string inline_cid_images(std::string_view html, const std::vector<InlineImage>& images) {
  std::string out(html);
  // An image of 5,242,880 bytes makes 6,990,508 base64 characters, so two copies fit into the
  // 20,971,520 and a third does not.
  std::size_t budget = kMaxInlinedBytesPerMessage;
  for (const InlineImage& image : images) {
    const std::optional<std::string> mime = is_allowed_image_mime(image.mime_type);
    if (!mime) continue;
    if (image.bytes.empty() || image.bytes.size() > kMaxInlineImageBytes) continue;
    const std::string_view id = bare_content_id(image.content_id);
    if (id.empty()) continue;
    const std::string reference = "src=\"cid:" + std::string(id) + "\"";
    if (out.find(reference) == std::string::npos) continue;
    const std::string replacement = "src=\"" + make_data_url(*mime, image.bytes) + "\"";
    out = replace_within_budget(out, reference, replacement, budget);
  }
  return out;
}

}  // namespace zx::mail
