#pragma once
// Inlining of a message's own image parts, referenced from its HTML as cid: URLs.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zx::mail {

// data: URLs with standard base64 (RFC 4648, padded).

// "data:{mime};base64,{bytes in base64}".
std::string make_data_url(std::string_view mime, std::string_view bytes);

struct InlineImage {
  std::string content_id;
  std::string mime_type;
  std::string bytes;
};

inline constexpr std::size_t kMaxInlineImageBytes = 5242880;
// Data URL text added to one message in total: a part referenced many times is inlined only until
// this much has been written, the remaining references stay cid: references.
inline constexpr std::size_t kMaxInlinedBytesPerMessage = 20 * 1024 * 1024;

// Replaces every `src="cid:{id}"` (exact text) by the part's data: URL, for parts of an accepted
// image type of 1 to 5 MiB.
std::string inline_cid_images(std::string_view html, const std::vector<InlineImage>& images);

}  // namespace zx::mail
