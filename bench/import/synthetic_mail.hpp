#pragma once
// The import benchmark's first corpus, as it always was: a vocabulary of made-up syllable words,
// plain, HTML and multipart messages of 2 to 20 KB, replies forming threads, 5% with a 5-10 MB
// attachment and 10% with one of 20-220 KB. It flatters an indexer (every word short, posting lists
// flat): the natural corpus of bench/support stands beside it. Deterministic for a seed.
#include <cstdint>
#include <string>
#include <vector>

namespace zx::bench {

class SyntheticMail {
 public:
  explicit SyntheticMail(std::uint32_t seed);

  // Message number `index` (made in order; replies point at earlier ones), CRLF line ends.
  std::string message(int index);

 private:
  std::uint32_t random();
  std::string text(std::size_t bytes);
  std::string mixed(const std::string& head, const std::string& body, std::size_t attachment_bytes);

  std::uint64_t state_;
  std::vector<std::string> vocabulary_;
};

}  // namespace zx::bench
