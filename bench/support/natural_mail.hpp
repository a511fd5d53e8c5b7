#pragma once
// Mail as people write it, for the benchmarks that put us beside other tools: French sentences of
// words drawn with a Zipf law from a real word list (Debian's wfrench), plain text in 8 bits, quoted-
// printable or base64, HTML alternatives, encoded subjects, replies quoting text and forming threads,
// and attachments sized like real mail (most under 100 KB, about 2% of messages with one of 5 to
// 10 MB). A synthetic vocabulary would give every word a flat, short posting list; real text has a few
// very common words and a long tail, which is what an index pays for. Deterministic for a seed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zx::bench {

inline constexpr const char* kFrenchWordList = "/usr/share/dict/french";

class NaturalMail {
 public:
  // Fails with a line to show when the word list cannot be read (package wfrench).
  static std::expected<NaturalMail, std::string> open(
      std::uint32_t seed, const std::filesystem::path& word_list = kFrenchWordList);

  // Message number `index` (they are made in order; replies point at earlier ones), CRLF line ends.
  std::string message(int index);

 private:
  NaturalMail(std::uint32_t seed, std::vector<std::string> words);

  std::uint64_t random();
  double uniform();
  double log_normal(double median, double sigma);
  std::size_t between(std::size_t low, std::size_t high);
  const std::string& word();
  std::string sentence();
  std::string text(std::size_t bytes);
  std::string subject();
  std::string headers(int index);
  std::string text_part(const std::string& body);
  std::string html_part(const std::string& body);
  std::string attachment_part(std::size_t bytes);
  std::size_t attachment_size(bool large);

  std::uint64_t state_;
  std::vector<std::string> words_;  // by rank, most common first
  std::vector<double> cumulative_;  // Zipf weights of the ranks, summed
};

}  // namespace zx::bench
