/*
 * Checks the filters that remove unwanted characters from text, and the clean-up of header value
 * lists, against tables of input and exact output.
 */
#include "mail/content/char_filters.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

using namespace std::string_literals;

TEST(CharFilters, EachRemovesExactlyItsSet) {
  struct Case {
    std::string (*filter)(std::string_view);
    std::string in, out;
  };
  // Characters that must survive matter as much as those that go: U+200D, U+2029, U+202F, U+2065
  // and U+206A sit right beside the removed bidi ranges. The s suffix keeps embedded NULs, at
  // which a plain literal would end.
  const Case cases[] = {
      {strip_control_chars, "a\tb", "ab"},
      {strip_control_chars, "\u00A0x\u2028y\u0085z\u009F", "\u00A0x\u2028yz"},
      {strip_control_chars, "\0\x01\x1F\x7F"s, ""},
      {strip_control_chars, " keep blanks ", " keep blanks "},
      {strip_header_breaks, "a\r\nb", "ab"},
      {strip_header_breaks, "t\t\v\f\u0085\0x"s, "t\t\v\f\u0085x"},
      {strip_quotes_and_controls, "\"term\"", "term"},
      {strip_quotes_and_controls, "\u201Cterm\u201D it's\n", "\u201Cterm\u201D it's"},
      {strip_bidi_controls, "invoice\u202Efdp.exe", "invoicefdp.exe"},
      {strip_bidi_controls, "\u200E\u200Fa\u202A\u202Bb\u202C\u202Dc\u2066\u2067d\u2068\u2069", "abcd"},
      {strip_bidi_controls, "\u200D\u2029\u2065\u206A\u202F keep", "\u200D\u2029\u2065\u206A\u202F keep"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter(c.in), c.out) << c.in;
}

TEST(CharFilters, CleanHeaderValuesTrimsThenStripsAndDropsEmpties) {
  // Trimming runs before stripping: in "\0 z" the NUL shields the blank from the trim and is then
  // removed, leaving " z".
  const std::vector<std::string> in = {" ", "\r\n", "", "  a b  ", "x\r\n y", "\0 z"s};
  const std::vector<std::string> want = {"a b", "x y", " z"};
  EXPECT_EQ(clean_header_values(in), want);
  EXPECT_TRUE(clean_header_values({}).empty());
}

}  // namespace
}  // namespace zx::mail
