#pragma once
// Base64 as mailers actually write it, for message content and encoded words: characters outside the
// alphabet (line breaks, spaces, stray bytes) are skipped; padding ends the data only where it
// completes a group ("=" after three characters of a group, "==" after two), and a "=" anywhere else
// (a damaged line) is skipped as well, as Python's email package reads it; a last group left short by
// a missing padding still gives its bytes (two characters one byte, three two), as other mail readers
// decode it. A single character left over holds no whole byte and gives none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zx::mail {

std::string decode_base64_leniently(std::string_view encoded);

// The same over text that comes in pieces (read from a stream a window at a time), which may split a
// group anywhere. Whole groups go through a table straight into a buffer sized once from
// `encoded_size` (the whole text's length, when known; the buffer grows past it otherwise).
class LenientBase64Decoder {
 public:
  explicit LenientBase64Decoder(std::size_t encoded_size = 0);

  // Decodes the next piece; nothing more is read once padding has ended the data.
  void feed(std::string_view piece);
  bool ended() const { return ended_; }

  // The bytes decoded, the short last group's included.
  std::string finish() &&;

 private:
  char* take_char(unsigned char c, char* out);
  char* flush_short_group(char* out);

  std::string out_;
  std::uint32_t bits_ = 0;
  int group_length_ = 0;      // characters of the current group read so far
  bool pad_started_ = false;  // one "=" after two characters of the group
  bool ended_ = false;
};

}  // namespace zx::mail
