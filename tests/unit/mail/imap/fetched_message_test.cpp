// FETCH responses of a synchronisation turned into stored records, the minimal ones included.
#include "mail/imap/fetched_message.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

TEST(ParseInternalDate, ReadsTheServerForm) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"17-Jul-1996 02:44:25 -0700", 837'596'665},
      {" 1-Jan-2026 00:00:00 +0000", 1'767'225'600},
      {"01-Jan-2026 01:30:00 +0130", 1'767'225'600},
      {"31-Feb-2026 00:00:00 +0000", std::nullopt},
      {"01-Foo-2026 00:00:00 +0000", std::nullopt},
      {"01-Jan-2026 24:00:00 +0000", std::nullopt},
      {"01-Jan-2026", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_internal_date(text), expected) << text;
}

TEST(FetchedMeta, FlagsByExactNameAndArrivalTime) {
  ImapFetch fetch;
  fetch.uid = 9;
  fetch.flags = {"\\Flagged", "\\Answered", "\\Deleted", "\\seen"};
  fetch.modseq = 77;
  FetchedMessageMeta meta = fetched_meta(fetch, "acc", "fold", 5, 1234);
  EXPECT_TRUE(meta.is_unread);  // "\seen" is not "\Seen"
  EXPECT_TRUE(meta.is_starred);
  EXPECT_TRUE(meta.is_answered);
  EXPECT_EQ(meta.received_at, 1234);
  EXPECT_EQ(meta.imap_uid, 9u);
  EXPECT_EQ(meta.uid_validity, 5u);
  EXPECT_EQ(meta.modseq, 77);

  fetch.flags = {"\\Seen"};
  fetch.internal_date = "17-Jul-1996 02:44:25 -0700";
  meta = fetched_meta(fetch, "acc", "fold", 5, 1234);
  EXPECT_FALSE(meta.is_unread);
  EXPECT_FALSE(meta.is_starred);
  EXPECT_EQ(meta.received_at, 837'596'665);
}

class MessageFromFetchTest : public ::testing::Test {
 protected:
  ParsedMessage convert(std::string body, std::optional<std::uint64_t> size = std::nullopt) {
    ImapFetch fetch;
    fetch.uid = 3;
    fetch.has_body = true;
    fetch.rfc822_size = size.value_or(body.size());
    fetch.body = std::move(body);
    return message_from_fetch(fetch, fetched_meta(fetch, "acc", "fold", 1, 100), dir_.path());
  }
  test::TempDir dir_;
};

TEST_F(MessageFromFetchTest, AnOrdinaryMessageIsParsed) {
  const ParsedMessage message =
      convert("From: Ana <ana@zerbanix.test>\r\nSubject: Bonjour\r\n\r\nTexte du message.\r\n");
  EXPECT_EQ(message.subject, "Bonjour");
  EXPECT_EQ(message.body_text, "Texte du message.\r\n");
  EXPECT_EQ(message.imap_uid, 3u);
  EXPECT_TRUE(message.raw_eml_relpath);
}

TEST_F(MessageFromFetchTest, AMessageOverTheCapKeepsItsHeadersAndANote) {
  std::string body =
      "From: Ana <ana@zerbanix.test>\r\nSubject: Gros fichier\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n";
  body.resize(kFetchedBodyCap, 'x');
  const ParsedMessage message = convert(std::move(body), 40'000'000);
  EXPECT_EQ(message.subject, "Gros fichier");
  EXPECT_EQ(message.from_email, "ana@zerbanix.test");
  EXPECT_EQ(message.body_text, kOversizedMessageNote);
  EXPECT_EQ(message.size_bytes, 40'000'000);
  EXPECT_TRUE(message.attachments.empty());
  EXPECT_FALSE(message.raw_eml_relpath);  // beyond what the blob store keeps
}

}  // namespace
}  // namespace zx::mail
