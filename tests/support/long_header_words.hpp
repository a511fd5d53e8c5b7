#pragma once
// Header text with words too long for a line of their own, as users paste or type them: a shared
// link of 1,100 characters in a subject, one word of 1,500 letters, a name of 1,200 letters without
// a blank, that link after Chinese words. Written as they are, each makes a header line past the 998
// characters servers take.
#include <string>
#include <string_view>
#include <vector>

namespace zx::test {

// `count` letters cycling through the alphabet in both cases, with no blank.
inline std::string letters(std::size_t count) {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += kAlphabet[i % kAlphabet.size()];
  return out;
}

// "https://partage.exemple.ch/d/...?dl=1", 1,100 characters.
inline std::string long_shared_link() {
  const std::string start = "https://partage.exemple.ch/d/";
  const std::string end = "?dl=1";
  std::string path;
  for (int i = 0; start.size() + path.size() + end.size() < 1100; ++i)
    path += std::to_string(i * 7919 % 100000) + (i % 3 == 0 ? "-" : "_") + letters(5) + "%2F";
  path.resize(1100 - start.size() - end.size());
  return start + path + end;
}

struct LongWords {
  const char* what;
  std::string text;
};

inline std::vector<LongWords> long_header_words() {
  return {{"a link of 1,100 characters", "Lien : " + long_shared_link()},
          {"one word of 1,500 letters", letters(1500)},
          {"a name of 1,200 letters", letters(1200)},
          // One run of encoded words: the blank between the Chinese and the link travels inside them.
          {"a link after Chinese", "Voir 北京市朝阳区 " + long_shared_link() + " merci"}};
}

}  // namespace zx::test
