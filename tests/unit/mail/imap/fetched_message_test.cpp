// FETCH responses of a synchronisation turned into stored records, the minimal ones included.
#include "mail/imap/fetched_message.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

// Checks the path from an IMAP FETCH response to a stored record. The server's date text becomes
// Unix seconds, fetched_meta combines it with flags and identifiers, and message_from_fetch joins
// that metadata with the parsed body. The metadata comes first because the conversion takes it as
// an argument. A batch through messages_from_fetches must then equal the single conversions, given
// the same temporary directory. In the date table, 02:44:25 at -0700 means 09:44:25 UTC, and an
// impossible or incomplete date gives nullopt instead of being rolled over to a nearby day.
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
  // No internal_date was set, so the time passed by the caller (1234) stands in for the server's.
  EXPECT_EQ(meta.received_at, 1234);
  EXPECT_EQ(meta.imap_uid, 9u);
  EXPECT_EQ(meta.uid_validity, 5u);
  EXPECT_EQ(meta.modseq, 77);

  // The same fetch is reused with its whole flag list replaced, so the star from the first half
  // must not survive into the new metadata.
  fetch.flags = {"\\Seen"};
  fetch.internal_date = "17-Jul-1996 02:44:25 -0700";
  meta = fetched_meta(fetch, "acc", "fold", 5, 1234);
  EXPECT_FALSE(meta.is_unread);
  EXPECT_FALSE(meta.is_starred);
  // With a readable server date the fallback 1234 is ignored.
  EXPECT_EQ(meta.received_at, 837'596'665);
}

class MessageFromFetchTest : public ::testing::Test {
 protected:
  // Builds a body-bearing fetch and converts it. Passing a size larger than the body imitates a
  // message of which only the beginning was fetched.
  ParsedMessage convert(std::string body, std::optional<std::uint64_t> size = std::nullopt) {
    ImapFetch fetch;
    fetch.uid = 3;
    fetch.has_body = true;
    // The size is read before the next line moves the body away; afterwards body.size() could no
    // longer be relied on.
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
  // The body is filled to exactly the cap while the announced size is 40,000,000, so the record
  // has to take its size from the server's figure and not from the bytes held.
  body.resize(kFetchedBodyCap, 'x');
  const ParsedMessage message = convert(std::move(body), 40'000'000);
  EXPECT_EQ(message.subject, "Gros fichier");
  EXPECT_EQ(message.from_email, "ana@zerbanix.test");
  EXPECT_EQ(message.body_text, kOversizedMessageNote);
  EXPECT_EQ(message.size_bytes, 40'000'000);
  EXPECT_TRUE(message.attachments.empty());
  EXPECT_FALSE(message.raw_eml_relpath);  // beyond what the blob store keeps
}

// Several responses parsed at once come out as one at a time would make them, in order, whatever the
// budget: smaller than any message (one at a time), or room for all.
TEST_F(MessageFromFetchTest, SeveralFetchesGiveTheRecordsOfOneAtATimeInOrder) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 9; ++i) {
    std::string body = fmt::format(
        "From: Ana <ana{}@zerbanix.test>\r\nSubject: Message {}\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nTexte "
        "{}.\r\n"
        "--b\r\nContent-Type: application/pdf; name=\"f{}.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
        i, i, i, i);
    // i * 4000 letters plus four digits is a multiple of four, so the base64 needs no padding.
    // Both length and final digits change with i, so swapped attachments would show up as
    // different hashes.
    body += std::string(i * 4000, 'A') + fmt::format("{:04}\r\n--b--\r\n", i);
    bodies.push_back(i == 4 ? std::string() : std::move(body));  // an empty one is kept minimally
  }
  // Copies the body, leaving the list intact for the second budget and for the single conversions.
  const auto fetch_of = [](std::uint32_t uid, const std::string& body) {
    ImapFetch fetch;
    fetch.uid = uid;
    fetch.has_body = true;
    fetch.rfc822_size = body.size();
    fetch.body = body;
    return fetch;
  };
  for (const std::size_t budget : {std::size_t{1}, kParseByteBudget}) {
    std::vector<FetchToParse> fetches;
    for (std::uint32_t uid = 1; uid <= bodies.size(); ++uid) {
      ImapFetch fetch = fetch_of(uid, bodies[uid - 1]);
      // Has to precede the push_back, which moves the fetch out.
      FetchedMessageMeta meta = fetched_meta(fetch, "acc", "fold", 1, 100);
      fetches.push_back({std::move(fetch), std::move(meta)});
    }
    const std::vector<ParsedMessage> parsed = messages_from_fetches(std::move(fetches), dir_.path(), budget);
    // Stops here on a wrong count, because parsed[uid - 1] below would otherwise read past the
    // end.
    ASSERT_EQ(parsed.size(), bodies.size());
    for (std::uint32_t uid = 1; uid <= bodies.size(); ++uid) {
      const ImapFetch fetch = fetch_of(uid, bodies[uid - 1]);
      const ParsedMessage alone =
          message_from_fetch(fetch, fetched_meta(fetch, "acc", "fold", 1, 100), dir_.path());
      const ParsedMessage& got = parsed[uid - 1];
      EXPECT_EQ(got.imap_uid, uid);
      EXPECT_EQ(got.subject, alone.subject) << uid;
      EXPECT_EQ(got.body_text, alone.body_text) << uid;
      // Equal paths also require the naming to be repeatable for the same bytes, since the message
      // is converted again each time.
      EXPECT_EQ(got.raw_eml_relpath, alone.raw_eml_relpath) << uid;
      ASSERT_EQ(got.attachments.size(), alone.attachments.size()) << uid;
      for (std::size_t k = 0; k < got.attachments.size(); ++k) {
        EXPECT_EQ(got.attachments[k].sha256_hex, alone.attachments[k].sha256_hex) << uid;
        EXPECT_EQ(got.attachments[k].filename, alone.attachments[k].filename) << uid;
      }
    }
  }
}

}  // namespace
}  // namespace zx::mail
