// Messages whose subject or recipient's name holds a word too long for a header line, and a reply to a
// message whose id is, built as the outbox stores them and sent to a real SMTP server (aiosmtpd), which
// refuses any line past 998 characters ("500 Line too long") as strict servers do.
#include <gtest/gtest.h>

#include "mail/outbox/outgoing_message.hpp"
#include "mail/outbox/smtp_transport.hpp"
#include "support/long_header_words.hpp"
#include "support/smtp_test_server.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using test::SmtpTestPeer;

TEST(LongHeaderWordsPeerTest, AMessageWithALongWordInItsHeadersIsTakenAsBuilt) {
  const test::TempDir dir;
  const test::TestCertificates certs = test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir.path());
  const SmtpTestPeer peer(SmtpTestPeer::Mode::ImplicitTls, certs, dir.path(), "me", "s3cret", "unused");
  auto smtp = build_smtp_transport("localhost", peer.port(), core::ConnectionSecurity::ImplicitTls,
                                   PasswordLogin{"me", core::SecretString("s3cret")},
                                   {certs.ca_file.string(), std::nullopt, std::nullopt});
  ASSERT_TRUE(smtp) << smtp.error();

  std::vector<std::string> built;
  for (const test::LongWords& words : test::long_header_words()) {
    OutgoingMessage message;
    message.sender = {"Anna Muster", "me@zerbanix.ch"};
    message.to = {{words.text, "a@x.ch"}};
    message.subject = words.text;
    message.body_text = "Salut";
    auto raw = build_outgoing_message(message);
    ASSERT_TRUE(raw) << raw.error();
    const auto sent = smtp->send_raw({"me@zerbanix.ch", {"a@x.ch"}}, raw->raw);
    EXPECT_TRUE(sent) << words.what << ": " << sent.error().text;
    built.push_back(raw->raw);
  }
  // A reply to a message whose id is longer than a line: the reply leaves without that id.
  OutgoingMessage reply;
  reply.sender = {"Anna Muster", "me@zerbanix.ch"};
  reply.to = {{"", "a@x.ch"}};
  reply.subject = "Re: Salut";
  reply.body_text = "Merci";
  const std::string long_id = "<" + test::letters(1100) + "@x.ch>";
  reply.in_reply_to = long_id;
  reply.references = {"<root@x.ch>", long_id};
  auto raw = build_outgoing_message(reply);
  ASSERT_TRUE(raw) << raw.error();
  const auto sent = smtp->send_raw({"me@zerbanix.ch", {"a@x.ch"}}, raw->raw);
  EXPECT_TRUE(sent) << "a reply to a long id: " << sent.error().text;
  built.push_back(raw->raw);

  std::vector<std::string> received;
  for (const test::ReceivedMail& mail : peer.received()) received.push_back(mail.data);
  EXPECT_EQ(received, built);
}

}  // namespace
}  // namespace zx::mail
