#include "mail/content/lenient_base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base64.hpp"

namespace zx::mail {
namespace {

std::string bytes_0_to_255(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

// Lines of `width` characters; a stray "=" goes after the first character of line `damaged` (in the
// widths below, where it completes no group).
std::string folded(std::string_view encoded, std::size_t width, std::string_view line_end,
                   std::size_t damaged = std::string::npos) {
  std::string out;
  for (std::size_t at = 0, line = 0; at < encoded.size(); at += width, ++line) {
    const std::string_view piece = encoded.substr(at, width);
    out += line == damaged ? std::string(piece.substr(0, 1)) + "=" + std::string(piece.substr(1))
                           : std::string(piece);
    out += line_end;
  }
  return out;
}

// Content read from a message a window at a time splits groups, line ends and padding anywhere; every
// width of line and of window gives the same bytes, a damaged line included.
TEST(LenientBase64, EveryLineWidthAndWindowGivesEveryByte) {
  const std::string bytes = bytes_0_to_255(10'000);
  const std::string encoded =
      core::base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  for (const std::size_t width : {1u, 3u, 4u, 75u, 76u, 999u}) {
    for (const char* line_end : {"\r\n", "\n"}) {
      const std::string text = folded(encoded, width, line_end, 5);
      for (const std::size_t window : {1u, 2u, 3u, 5u, 4096u, 65536u}) {
        SCOPED_TRACE(testing::Message() << "width " << width << ", window " << window);
        LenientBase64Decoder decoder(window % 2 == 0 ? text.size() : 0);  // odd: length unknown
        for (std::size_t at = 0; at < text.size(); at += window)
          decoder.feed(std::string_view(text).substr(at, window));
        EXPECT_EQ(std::move(decoder).finish(), bytes);
      }
    }
  }
}

}  // namespace
}  // namespace zx::mail
