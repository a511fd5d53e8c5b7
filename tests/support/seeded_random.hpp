#pragma once
// A small random source that draws the same numbers from the same seed on every machine and with every
// standard library (the library's distributions may change from one version to the next): a run found
// by chance is replayed from its seed alone. SplitMix64; the modulo's bias is nothing for the small
// ranges a test draws from.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zx::test {

class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // From 0 to `count` - 1; `count` > 0.
  int below(int count) { return static_cast<int>(next() % static_cast<std::uint64_t>(count)); }
  // From `low` to `high`, both included.
  int between(int low, int high) { return low + below(high - low + 1); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& among) {
    return among[static_cast<std::size_t>(below(static_cast<int>(among.size())))];
  }

 private:
  std::uint64_t state_;
};

}  // namespace zx::test
