#pragma once
// Words of a real dictionary drawn with Zipf's law: the word of rank r comes up in proportion to 1/r,
// as in natural text, so that a full-text index sees a few very common words and a long tail of rare
// ones. Ranks are given to the dictionary's words in an order shuffled from the seed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::bench {

// Debian's French word list (package wfrench), one word a line, UTF-8.
inline const std::filesystem::path kFrenchWordList = "/usr/share/dict/french";

class ZipfWords {
 public:
  // None when the list cannot be read or is empty.
  static std::optional<ZipfWords> load(const std::filesystem::path& list, std::uint64_t seed);

  // The word for a uniform draw in [0, 1).
  std::string_view draw(double uniform) const;

 private:
  std::vector<std::string> words_;  // by rank
  std::vector<double> cumulative_;  // cumulative weight up to each rank, the last one 1
};

}  // namespace zx::bench
