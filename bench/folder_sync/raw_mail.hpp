#pragma once
// Raw messages as a mailbox receives them, generated deterministically from a seed: folded headers
// with encoded words and trace lines, bodies of 2 to 20 KB in plain text, HTML or both, quoted-
// printable 8-bit text, some small attachments, and a share of messages carrying 5 to 10 MB ones.
// Two corpora: the synthetic one (a few dozen words, 5% of messages with a 5 to 10 MB attachment) and
// a realistic one (a real dictionary's words drawn with Zipf's law, texts of 0.5 to 30 KB, a quarter of
// the messages with one to three attachments mostly under 100 KB, 1% with a 5 to 10 MB one).
#include <cstdint>
#include <string>

#include "zipf_words.hpp"

namespace zx::bench {

struct RawMailShape {
  std::uint32_t seed = 25;
  int large_percent = 5;  // messages with one 5 to 10 MB attachment
  int small_attachment_percent = 10;
};

class RawMailGenerator {
 public:
  // With `words`, the realistic corpus from those words (kept by the caller); else the synthetic one.
  explicit RawMailGenerator(RawMailShape shape = {}, const ZipfWords* words = nullptr);

  // The next message, CRLF line ends; `index` numbers it in its Message-ID.
  std::string next(int index);

 private:
  std::uint64_t random();
  std::size_t between(std::size_t low, std::size_t high);
  std::size_t log_between(std::size_t low, std::size_t high);
  std::string word();
  std::string sentence_text(std::size_t bytes);
  std::string html_of(const std::string& text);
  std::string headers(int index, const std::string& content_type);
  std::string attachment_part(std::size_t bytes, const std::string& boundary);
  std::string next_realistic(int index);

  RawMailShape shape_;
  const ZipfWords* words_;
  std::uint64_t state_;
};

}  // namespace zx::bench
