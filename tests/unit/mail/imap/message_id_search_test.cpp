// The one UID SEARCH that looks up a group of Message-IDs: each id a HEADER key, quoted (or a literal for
// one in UTF-8), OR'ed two by two in a balanced tree (IMAP's OR takes two keys), so that a long group nests
// only a few levels deep.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/message_id_lookup.hpp"

namespace zx::mail {
namespace {

std::string line_of(const std::vector<std::string>& sought) {
  auto command = message_id_search(sought);
  EXPECT_TRUE(command);
  return command ? command->parts.front() : "";
}

TEST(MessageIdSearch, OrsEachIdAsABalancedTree) {
  EXPECT_EQ(line_of({"<a@x>"}), "UID SEARCH HEADER Message-ID \"<a@x>\"\r\n");
  EXPECT_EQ(line_of({"<a@x>", "<b\"\\@x>", "<c@x>"}),
            "UID SEARCH OR HEADER Message-ID \"<a@x>\" OR HEADER Message-ID \"<b\\\"\\\\@x>\" HEADER "
            "Message-ID \"<c@x>\"\r\n");
  EXPECT_EQ(line_of({"<a>", "<b>", "<c>", "<d>"}),
            "UID SEARCH OR OR HEADER Message-ID \"<a>\" HEADER Message-ID \"<b>\" OR HEADER Message-ID "
            "\"<c>\" HEADER Message-ID \"<d>\"\r\n");
}

// Ids in UTF-8 go as literals after CHARSET UTF-8: each waits for the server's continuation, or all go
// in one part where the server takes them straight on.
TEST(MessageIdSearch, IdsInUtf8GoAsLiteralsAfterTheCharset) {
  const std::vector<std::string> sought = {"<\xc3\xa9@x>", "<b@x>"};
  auto waiting = message_id_search(sought, MessageIdKeys::Utf8Literals);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->parts,
            (std::vector<std::string>{"UID SEARCH CHARSET UTF-8 OR HEADER Message-ID {6}\r\n",
                                      "<\xc3\xa9@x> HEADER Message-ID {5}\r\n", "<b@x>\r\n"}));
  auto straight_on = message_id_search(sought, MessageIdKeys::Utf8LiteralsPlus);
  ASSERT_TRUE(straight_on);
  EXPECT_EQ(
      straight_on->parts,
      (std::vector<std::string>{"UID SEARCH CHARSET UTF-8 OR HEADER Message-ID {6+}\r\n<\xc3\xa9@x> HEADER "
                                "Message-ID {5+}\r\n<b@x>\r\n"}));
}

TEST(MessageIdSearch, AHundredIdsNestNoDeeperThanSevenOrs) {
  std::vector<std::string> sought;
  for (int n = 0; n < 100; ++n) sought.push_back("<" + std::to_string(n) + "@x>");
  const std::string line = line_of(sought);
  // Read in prefix order: each OR on the path waits for two keys or ORs below it; its depth is the path's.
  std::vector<int> open;
  std::size_t deepest = 0;
  int keys = 0;
  for (std::size_t at = line.find(' ', 4); at != std::string::npos; at = line.find(' ', at + 1)) {
    const std::string_view word = std::string_view(line).substr(at + 1, 2);
    if (word == "OR") {
      open.push_back(2);
      deepest = std::max(deepest, open.size());
    }
    if (word != "HE") continue;
    ++keys;
    while (!open.empty() && --open.back() == 0) open.pop_back();
  }
  EXPECT_TRUE(open.empty()) << "an OR waits for a key it never got";
  EXPECT_EQ(keys, 100);
  EXPECT_LE(deepest, 7u);
}

}  // namespace
}  // namespace zx::mail
