#include "core/text.hpp"

#include <gtest/gtest.h>

namespace zx::core {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  abc\t\n", "abc"},
      {"\u00A0abc\u00A0", "abc"},        // no-break space
      {"\u3000abc\u3000", "abc"},        // ideographic space
      {"\u2007\u202Fa b\u205F", "a b"},  // figure, narrow no-break, math space
      {"\u0085\u2028x\u2029", "x"},      // NEL, line and paragraph separators
      {"\u200Babc", "\u200Babc"},        // zero-width space is not White_Space
      {"\uFEFFabc", "\uFEFFabc"},        // nor is the byte-order mark
      {"\u180Eabc", "\u180Eabc"},        // Mongolian vowel separator left the property
      {" \u00A0 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, BlankAndNonBlank) {
  EXPECT_TRUE(is_blank(" \u3000\t"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_EQ(non_blank(std::string(" a ")), std::optional<std::string>(" a "));  // kept untrimmed
  EXPECT_EQ(non_blank(std::string("\u00A0")), std::nullopt);
  EXPECT_EQ(non_blank(std::nullopt), std::nullopt);
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("Zürich 日本 😀"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));              // cut sequence
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

TEST(Text, AsciiLowerLeavesOtherLettersAlone) {
  EXPECT_EQ(ascii_lower("ÉCOLE Inbox"), "École inbox");
  EXPECT_TRUE(ascii_iequals("INBOX", "inbox"));
}

TEST(Text, CutsOnCodePointBoundaries) {
  EXPECT_EQ(truncate_code_points("héllo", 2), "hé");
  EXPECT_EQ(truncate_code_points("ab", 5), "ab");
  EXPECT_EQ(truncate_utf8_bytes("aé", 2), "a");  // é is two bytes: not cut in half
  EXPECT_EQ(count_code_points("日本😀"), 3u);
}

}  // namespace
}  // namespace zx::core
