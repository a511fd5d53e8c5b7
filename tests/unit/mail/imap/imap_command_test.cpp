// Command writers and the login messages.
#include "mail/imap/imap_command.hpp"

#include <gtest/gtest.h>

#include "mail/imap/imap_connect.hpp"

namespace zx::mail {
namespace {

// Pins the exact bytes of the commands and login messages sent to an IMAP server. imap_quoted
// escapes one string or refuses it, and ImapCommandWriter chains such pieces until finish() yields
// either the parts to send or the first error. A new part begins wherever the client must wait for
// the server's continuation, so the number of parts matters as much as their text.
TEST(ImapQuotedTest, EscapesBackslashAndQuoteAndRefusesLineBreaksAndNul) {
  EXPECT_EQ(imap_quoted("Envoy\xc3\xa9s"), "\"Envoy\xc3\xa9s\"");
  EXPECT_EQ(imap_quoted("a\\b\"c"), "\"a\\\\b\\\"c\"");
  EXPECT_EQ(imap_quoted(""), "\"\"");
  EXPECT_EQ(imap_quoted("a\nb").error(), "caractere interdit : '\\n'");
  EXPECT_EQ(imap_quoted("a\rb").error(), "caractere interdit : '\\r'");
  // The explicit length 3 keeps the NUL inside the view; built from the bare literal, it would end
  // after "a".
  EXPECT_EQ(imap_quoted(std::string_view("a\0b", 3)).error(), "caractere interdit : '\\0'");
}

TEST(ImapCommandWriterTest, LoginLineAndAppendLiteral) {
  auto login = ImapCommandWriter("LOGIN").quoted("me@x.ch").quoted("p\"w").finish();
  ASSERT_TRUE(login);
  EXPECT_EQ(login->parts, (std::vector<std::string>{"LOGIN \"me@x.ch\" \"p\\\"w\"\r\n"}));

  auto append =
      ImapCommandWriter("APPEND").quoted("Sent").raw("(\\Seen)").literal("Subject: a\r\n\r\nb").finish();
  ASSERT_TRUE(append);
  // {15} counts 10 bytes of header text, 4 of line breaks and 1 of body. The CRLF closing the
  // command follows the literal and is not counted.
  EXPECT_EQ(append->parts,
            (std::vector<std::string>{"APPEND \"Sent\" (\\Seen) {15}\r\n", "Subject: a\r\n\r\nb\r\n"}));
}

// A literal the server lets come straight on is announced "{n+}" and sent in the same part: nothing waits
// for a continuation, and the words after it follow on that part.
TEST(ImapCommandWriterTest, NonSynchronisingLiteralStaysOnItsLine) {
  using Literal = ImapCommandWriter::Literal;
  auto search = ImapCommandWriter("UID SEARCH")
                    .raw("CHARSET UTF-8 OR HEADER Message-ID")
                    .literal("<\xc3\xa9@x>", Literal::NonSynchronising)
                    .raw("HEADER Message-ID")
                    .literal("<b@x>", Literal::NonSynchronising)
                    .finish();
  ASSERT_TRUE(search);
  // Lengths are in bytes: the accented letter takes two, which makes 6 for the first id.
  EXPECT_EQ(search->parts, (std::vector<std::string>{"UID SEARCH CHARSET UTF-8 OR HEADER Message-ID {6+}\r\n"
                                                     "<\xc3\xa9@x> HEADER Message-ID {5+}\r\n<b@x>\r\n"}));
}

TEST(ImapCommandWriterTest, FirstRefusalWins) {
  const auto command = ImapCommandWriter("LOGIN").quoted("me\r").quoted("x\n").finish();
  ASSERT_FALSE(command);
  // The error names \r from the first argument, although the second is also invalid.
  EXPECT_EQ(command.error(), "caractere interdit : '\\r'");
}

TEST(ImapAuthMessagesTest, SaslPlainAndXoauth2Bytes) {
  // The length 11 is needed because the message starts with a NUL.
  EXPECT_EQ(sasl_plain_message("me", "s3cr\xc3\xa9t").view(), std::string("\0me\0s3cr\xc3\xa9t", 11));
  EXPECT_EQ(xoauth2_initial_response("me@x.ch", "ya29.tok").view(),
            "user=me@x.ch\x01"
            "auth=Bearer ya29.tok\x01\x01");
}

// The phrase "waiting for auth" counts in any letter case and position, even as the start of a
// longer word.
TEST(ImapAuthMessagesTest, GreetingAuthNotice) {
  const struct {
    const char* text;
    bool notice;
  } cases[] = {
      {"Waiting for authentication process to respond..", true},
      {"WAITING FOR AUTH server", true},
      {"Dovecot ready. waiting for auth", true},
      {"Dovecot (Debian) ready.", false},
      {"waiting for authorization", true},
      {"waiting for login", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(greeting_is_auth_notice(c.text), c.notice) << c.text;
}

}  // namespace
}  // namespace zx::mail
