#include <gtest/gtest.h>

#include "mail/store/threads.hpp"

namespace zx::mail {
namespace {

TEST(NormalizeThreadSubject, StripsReplyAndForwardPrefixes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"re: RE:fwd:  Word", "word"},  // prefixes one after the other, blanks between them
      {"Word", "word"},
      {"  Réunion Été  ", "réunion Été"},        // only A-Z are lowered
      {"AW: Tr: fw: Rapport", "rapport"},        // the German and French forms too
      {"re : Word", "re : word"},                // blank before the colon: not a prefix
      {"[liste] Re: Word", "[liste] re: word"},  // bracketed tags and prefixes in the middle stay
      {"Word re: again", "word re: again"},
      {"RE:", ""},
      {"re: ab", "ab"},
      {"fwd", "fwd"},             // no colon
      {"\u3000Re:\u00A0x", "x"},  // Unicode white space around prefixes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_thread_subject(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zx::mail
