// Look-ups by Message-ID on a real Dovecot: an id in UTF-8 found by a search with CHARSET UTF-8 and a
// literal, and an id of Latin-1 bytes, which the server cannot match, told as one no search can find,
// whether it is sought by its bytes or in UTF-8 as the message parser keeps it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/content/message_id_form.hpp"
#include "mail/content/mime_message.hpp"
#include "mail/imap/message_id_lookup.hpp"
#include "support/dovecot_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_imap_session.hpp"

namespace zx::mail {
namespace {

std::string message_with_id(std::string_view id) {
  return "From: a@zerbanix.test\r\nSubject: Recherche\r\nMessage-ID: " + std::string(id) +
         "\r\n\r\nTexte.\r\n";
}

class MessageIdLookupDovecotTest : public ::testing::Test {
 protected:
  MessageIdLookupDovecotTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "alice", "pw") {}

  ImapSession connect() {
    return test::signed_in_session(server_.implicit_tls_port(), certs_, "alice", "pw");
  }

  // The message filed in the inbox; its UID, as the server tells it.
  std::uint32_t filed(ImapSession& session, std::string_view id) {
    auto appended = session.append("INBOX", "", message_with_id(id), kImapCommandLimit);
    EXPECT_TRUE(appended && *appended) << (appended ? "no APPENDUID" : appended.error().text);
    return appended && *appended ? (*appended)->uid : 0;
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  test::DovecotServer server_;
};

TEST_F(MessageIdLookupDovecotTest, AnIdInUtf8IsFoundAndOneOfLatin1BytesCannotBeSought) {
  const std::string utf8 = "<r\xc3\xa9sum\xc3\xa9@zerbanix.test>";
  const std::string latin1_bytes = "<caf\xe9@zerbanix.test>";
  ImapSession session = connect();
  const std::uint32_t utf8_uid = filed(session, utf8);
  // Its twin but for case: the server's HEADER search matches it, the look-up does not take it.
  filed(session, "<R\xc3\x89SUM\xc3\x89@zerbanix.test>");
  filed(session, latin1_bytes);
  const std::uint32_t ascii_uid = filed(session, "<1@zerbanix.test>");
  ASSERT_TRUE(session.select("INBOX", kImapCommandLimit));

  // The Latin-1 message's id as the store keeps it: read as Latin-1, in UTF-8.
  const auto parsed = read_mime_message(message_with_id(latin1_bytes));
  ASSERT_TRUE(parsed && parsed->message_id);
  const std::string latin1_as_stored = angle_bracket_message_id(*parsed->message_id);
  ASSERT_EQ(latin1_as_stored, "<caf\xc3\xa9@zerbanix.test>");
  const std::string beyond_latin1 = "<\xe6\x97\xa5\xe6\x9c\xac@zerbanix.test>";

  const std::vector<std::string> ids = {utf8, latin1_bytes, latin1_as_stored, beyond_latin1,
                                        "1@zerbanix.test"};
  const MessageIdHits hits = look_up_message_ids(session, ids, kImapCommandLimit);
  EXPECT_TRUE(hits.not_known.empty());
  EXPECT_EQ(hits.uids.at(utf8), std::vector<std::uint32_t>{utf8_uid});
  EXPECT_EQ(hits.uids.at("1@zerbanix.test"), std::vector<std::uint32_t>{ascii_uid});
  // Not there: a character beyond Latin-1 could only have been sent in UTF-8.
  EXPECT_EQ(hits.uids.at(beyond_latin1), std::vector<std::uint32_t>{});
  EXPECT_EQ(hits.cannot_be_sought.count(beyond_latin1), 0u);
  // Dovecot reads the Latin-1 bytes as U+FFFD: neither form can find the message it holds.
  EXPECT_EQ(hits.cannot_be_sought.count(latin1_bytes), 1u);
  EXPECT_EQ(hits.cannot_be_sought.count(latin1_as_stored), 1u);
  EXPECT_EQ(hits.cannot_be_sought.size(), 2u);
}

}  // namespace
}  // namespace zx::mail
