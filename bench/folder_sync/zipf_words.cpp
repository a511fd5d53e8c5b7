/*
 * Builds a table of cumulative 1/rank weights from a word list once, then answers each draw by
 * binary search in it.
 */
#include "zipf_words.hpp"

#include <algorithm>
#include <fstream>
#include <random>

namespace zx::bench {

std::optional<ZipfWords> ZipfWords::load(const std::filesystem::path& list, std::uint64_t seed) {
  std::ifstream in(list);
  ZipfWords zipf;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) zipf.words_.push_back(std::move(line));
  }
  if (zipf.words_.empty()) return std::nullopt;
  std::mt19937_64 shuffle(seed);
  std::ranges::shuffle(zipf.words_, shuffle);
  zipf.cumulative_.reserve(zipf.words_.size());
  double total = 0;
  for (std::size_t rank = 1; rank <= zipf.words_.size(); ++rank) {
    total += 1.0 / static_cast<double>(rank);
    zipf.cumulative_.push_back(total);
  }
  // With three words the sums 1, 1.5 and 1.83 become 0.55, 0.82 and 1, so a draw of 0.6 gives the
  // second.
  for (double& weight : zipf.cumulative_) weight /= total;
  return zipf;
}

std::string_view ZipfWords::draw(double uniform) const {
  const auto at = std::ranges::upper_bound(cumulative_, uniform);
  // A draw of 1 finds no greater weight; the clamp then gives the last word.
  return words_[std::min<std::size_t>(static_cast<std::size_t>(at - cumulative_.begin()), words_.size() - 1)];
}

}  // namespace zx::bench
