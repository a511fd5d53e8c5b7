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

TEST(Text, HtmlEscapingFollowsWhereTheTextGoes) {
  struct Case {
    HtmlContext context;
    std::string in, out;
  };
  const std::string all = "a&b<c>d\"e'f\u00A0g";
  const Case cases[] = {
      {HtmlContext::Text, all, "a&amp;b&lt;c&gt;d\"e'f\u00A0g"},
      {HtmlContext::QuotedAttribute, all, "a&amp;b<c>d&quot;e'f&nbsp;g"},
      {HtmlContext::Anywhere, all, "a&amp;b&lt;c&gt;d&quot;e&#39;f\u00A0g"},
      {HtmlContext::QuotedAttribute, "\xC2", "\xC2"},  // a cut sequence is no no-break space
      {HtmlContext::Anywhere, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escaped(c.in, c.context), c.out) << c.in;
}

TEST(Text, PlainTextToHtmlKeepsLines) {
  EXPECT_EQ(html_from_plain_text("a < b\n\nc & d\r\n"), "a &lt; b<br><br>c &amp; d\r<br>");
  EXPECT_EQ(html_from_plain_text(""), "");
}

TEST(Text, DebugQuotingEscapesQuotesAndControls) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\0\t\r\n", 4), "\"\\0\\t\\r\\n\""},
      {"\x01\x7F\u0085", "\"\\u{1}\\u{7f}\\u{85}\""},
      {"\u00E9t\u00E9 \xFF", "\"\u00E9t\u00E9 \xFF\""},  // letters and malformed bytes pass
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zx::core
