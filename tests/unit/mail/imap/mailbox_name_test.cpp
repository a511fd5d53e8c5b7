/*
 * Checks the conversion between UTF-8 folder names and IMAP's modified UTF-7 in both directions,
 * and the refusal of malformed wire names.
 */
#include "mail/imap/mailbox_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zx::mail {
namespace {

TEST(MailboxName, EncodesAndDecodesBothWays) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INBOX", "INBOX"},
      {"Factures réglées", "Factures r&AOk-gl&AOk-es"},
      {"Indésirables", "Ind&AOk-sirables"},
      {"A & B", "A &- B"},
      {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"Boîte", "Bo&AO4-te"},
      {"😀", "&2D3eAA-"},
      {"", ""},
  };
  for (const auto& [utf8, wire] : cases) {
    EXPECT_EQ(encode_mailbox_name(utf8), wire) << utf8;
    EXPECT_EQ(decode_mailbox_name(wire), utf8) << wire;
  }
}

TEST(MailboxName, RefusesWhatIsNotModifiedUtf7) {
  // "&2D0-" and "&3gA-" each hold half a surrogate pair, while "&AOl-" is "&AOk-" (é) with a
  // nonzero leftover bit.
  for (const std::string wire : {"Ind\xC3\xA9sirables", "&AOk", "&AO!-", "&2D0-", "&3gA-", "&AOl-", "a\tb"}) {
    EXPECT_FALSE(decode_mailbox_name(wire).has_value()) << wire;
  }
}

}  // namespace
}  // namespace zx::mail
