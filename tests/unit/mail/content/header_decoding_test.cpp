/*
 * Checks how raw message headers become readable UTF-8: encoded words, MIME parameters, charset
 * labels and the place where the header section ends. Much of it is tolerance for malformed mail,
 * where the expected result is the most useful reading and not an error.
 */
#include <gtest/gtest.h>

#include "mail/content/encoded_words.hpp"
#include "mail/content/mime_message.hpp"
#include "mail/content/mime_parameters.hpp"

namespace zx::mail {
namespace {

struct TextCase {
  std::string in, out;
};

TEST(EncodedWords, EachWordDecodedOnItsOwn) {
  // Blanks between neighbouring encoded words vanish, and "_" stands for a space. A UTF-8
  // character split over two words, C3 then A9, still comes out as "é". Words with an unknown
  // encoding or a space inside stay as written, and raw bytes that are not valid UTF-8 are read as
  // a single-byte charset.
  const TextCase cases[] = {
      {"=?UTF-8?B?w6k=?= =?UTF-8?B?dMOp?=", "été"},
      {"=?utf-8?q?a_b?=\r\n\t=?utf-8?q?_c?=", "a b c"},
      {"=?UTF-8?Q?=C3?==?UTF-8?Q?=A9?=", "é"},
      {"x =?ISO-8859-1?Q?=E9?= y =?UTF-8*fr?B?w6k=?= z", "x é y é z"},
      {"=?no-such-charset?Q?caf=E9?=", "café"},
      {"=?UTF-8?X?abc?= =?UTF-8?Q?with space?= =?", "=?UTF-8?X?abc?= =?UTF-8?Q?with space?= =?"},
      {"plain caf\xE9", "plain café"},
      {"plain caf\xC3\xA9", "plain café"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(decode_header_text(c.in), c.out) << c.in;
}

TEST(EncodedWords, ReencodedForAStructuredParser) {
  // The second word decodes to ", ". Left bare, that comma would split the address list in two, so
  // it goes back in as =2C=20.
  EXPECT_EQ(reencode_header_words("=?UTF-8?B?w6k=?= =?UTF-8?B?LCA=?= <a@x>, b@x"),
            "=?UTF-8?Q?=C3=A9=2C=20?= <a@x>, b@x");
  EXPECT_EQ(reencode_header_words("Jos\xE9 <j@x>"), "José <j@x>");
}

TEST(MimeParameters, PlainQuotedAndRfc2231Forms) {
  struct Case {
    std::string header, name;
    std::optional<std::string> value;
  };
  // The extended filename* form wins over a plain filename. Numbered pieces are joined by number
  // and not by position, and the charset named in piece 0 covers piece 1 too: %E9t and %E9.pdf
  // give "été.pdf". "filenames" must not match as a prefix.
  const Case cases[] = {
      {"attachment; filename=\"a \\\"b\\\"; c.pdf\"", "filename", "a \"b\"; c.pdf"},
      {"attachment; FileName=my file.pdf ; size=3", "filename", "my file.pdf"},
      {"text/plain; charset=\"ISO-8859-1\"", "charset", "ISO-8859-1"},
      {"attachment; filename=\"=?UTF-8?B?w6k=?= =?UTF-8?B?dMOp?=.pdf\"", "filename", "été.pdf"},
      {"attachment; filename*=UTF-8''%C3%A9t%C3%A9.pdf; filename=\"x.pdf\"", "filename", "été.pdf"},
      {"attachment; filename*1*=%E9.pdf; filename*0*=iso-8859-1'fr'%E9t", "filename", "été.pdf"},
      {"attachment; filename*=''%E9t%E9.pdf", "filename", "été.pdf"},
      {"attachment; filenames=x", "filename", std::nullopt},
      {"attachment", "filename", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_mime_parameter(c.header, c.name), c.value) << c.header;
}

TEST(CharsetText, LabelsAndFallbacks) {
  struct Case {
    std::string bytes, charset, out;
  };
  // Without a label, 0x80 reads as "€", as in windows-1252. Under us-ascii, valid UTF-8 is still
  // recognised, but under utf-8 a bad byte becomes U+FFFD.
  const Case cases[] = {
      {"caf\xE9", "iso-8859-1", "café"},   {"\x80\x81\x9F", "", "€\u0081Ÿ"},
      {"caf\xC3\xA9", "us-ascii", "café"}, {"caf\xE9", "x-unknown", "café"},
      {"a\xFF", "utf-8", "a\uFFFD"},       {"\xA4", "iso-8859-15", "€"},
  };
  for (const Case& c : cases) EXPECT_EQ(charset_text_to_utf8(c.bytes, c.charset), c.out) << c.charset;
}

TEST(HeaderSection, EmptyLineWhereTheHeadersReallyEnd) {
  // No value means nothing had to change. Otherwise an empty line goes in before the first line
  // that cannot be a header, using the text's own line ending; a later "Subject: b" then belongs
  // to the body.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Subject: a\r\n\r\nbody", std::nullopt},
      {"Subject: a\r\nFrom: b", std::nullopt},
      {"Subject: a\r\n folded\r\nX-Y : z\r\n\r\nbody", std::nullopt},
      {"From a@x Tue Dec  1 10:00:00 2026\r\nSubject: a\r\n\r\nbody", std::nullopt},
      {"body only\r\n", "\r\nbody only\r\n"},
      {"", "\r\n"},
      {" indented\n", "\n indented\n"},
      {"Subject: a\nnot a header\nSubject: b\n", "Subject: a\n\nnot a header\nSubject: b\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(close_header_section(in), out) << in;
}

}  // namespace
}  // namespace zx::mail
