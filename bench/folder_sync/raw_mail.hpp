#pragma once
// Raw messages as a mailbox receives them, generated deterministically from a seed: folded headers
// with encoded words and trace lines, bodies of 2 to 20 KB in plain text, HTML or both, quoted-
// printable 8-bit text, some small attachments, and a share of messages carrying 5 to 10 MB ones.
#include <cstdint>
#include <string>

namespace zx::bench {

struct RawMailShape {
  std::uint32_t seed = 25;
  int large_percent = 5;  // messages with one 5 to 10 MB attachment
  int small_attachment_percent = 10;
};

class RawMailGenerator {
 public:
  explicit RawMailGenerator(RawMailShape shape = {});

  // The next message, CRLF line ends; `index` numbers it in its Message-ID.
  std::string next(int index);

 private:
  std::uint64_t random();
  std::size_t between(std::size_t low, std::size_t high);
  std::string word();
  std::string sentence_text(std::size_t bytes);
  std::string html_of(const std::string& text);
  std::string headers(int index, const std::string& content_type);
  std::string attachment_part(std::size_t bytes, const std::string& boundary);

  RawMailShape shape_;
  std::uint64_t state_;
};

}  // namespace zx::bench
