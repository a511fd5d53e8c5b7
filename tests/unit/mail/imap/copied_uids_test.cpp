// Pairing the UID sets of a COPYUID answer.
#include "mail/imap/copied_uids.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

TEST(CopiedUidPairs, PairsBothSetsInOrderAndDistrustsWhatDoesNotAddUp) {
  struct Case {
    std::string source, target;
    std::size_t most;
    std::vector<CopiedUid> expected;
  };
  const std::vector<Case> cases = {
      {"4", "20", 1, {{4, 20}}},
      {"4,7:9", "20:23", 4, {{4, 20}, {7, 21}, {8, 22}, {9, 23}}},
      {"9:7", "3,1,2", 3, {{7, 3}, {8, 1}, {9, 2}}},  // a range runs upwards however written
      {"4,7:9", "20:22", 4, {}},                      // lengths differ
      {"4,7:9", "20:23", 3, {}},                      // more than was asked
      {"1:4294967295", "1:4294967295", 5, {}},
      {"0", "5", 1, {}},
      {"4,", "5,6", 2, {}},
      {"a", "5", 1, {}},
      {"", "", 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copied_uid_pairs(ImapCopyUid{7, c.source, c.target}, c.most), c.expected)
        << c.source << " -> " << c.target;
  }
}

}  // namespace
}  // namespace zx::mail
