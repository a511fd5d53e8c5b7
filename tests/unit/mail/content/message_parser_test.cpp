/*
 * Feeds whole raw messages to parse_fetched_message and checks both the ParsedMessage it returns
 * and the files it writes. The fixture gives each test its own blob folder; parse() supplies fixed
 * fetch metadata, and blob() reads a stored file back by its relative path. Early tests cover
 * headers, the choice of body and attachments; later ones cover size limits and a table of
 * irregular mail. Most input is written with LF and passed through crlf(), so expected plain text
 * bodies hold CRLF while text taken from HTML holds LF.
 */
#include "mail/content/message_parser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base64.hpp"
#include "core/blob_store.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "mail/content/cid_images.hpp"

namespace zx::mail {
namespace {

namespace fs = std::filesystem;

// Messages are written with LF line ends for readability; mail on the wire has CRLF.
std::string crlf(std::string_view text) {
  std::string out;
  // A CRLF already in the text would come out as CR CR LF, so callers pass bare LF and add large
  // binary parts outside the call.
  for (char c : text) {
    if (c == '\n')
      out += "\r\n";
    else
      out.push_back(c);
  }
  return out;
}

class MessageParser : public ::testing::Test {
 protected:
  // The test name keeps the folders of different tests apart. Removing the folder first clears
  // files left by a run that ended before TearDown.
  void SetUp() override {
    blobs_ = fs::temp_directory_path() /
             ("zx-parser-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(blobs_);
    fs::create_directories(blobs_);  // the data folder's "blobs" exists from start-up on
  }
  void TearDown() override { fs::remove_all(blobs_); }

  // The metadata is what PlainTextMessageWithItsHeaders expects back: UID 42, validity 7, modseq
  // 99, then unread, not starred, answered. A failed parse is recorded and an empty ParsedMessage
  // returned, because the ASSERT_ macros cannot be used in a function that returns a value; the
  // caller's own checks still run.
  ParsedMessage parse(std::string_view raw) {
    FetchedMessageMeta meta{"acc-1", "fold-1", 42, 7, 99, 1700000000, true, false, true};
    auto parsed = parse_fetched_message(raw, meta, blobs_);
    EXPECT_TRUE(parsed.has_value());
    return parsed ? std::move(*parsed) : ParsedMessage{};
  }

  // relpath must hold a value, as it is dereferenced directly. Binary mode keeps line ends as they
  // were stored, and a file that cannot be opened reads as an empty string.
  std::string blob(const std::optional<std::string>& relpath) {
    std::ifstream in(blobs_ / *relpath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path blobs_;
};

TEST_F(MessageParser, PlainTextMessageWithItsHeaders) {
  // Several headers carry an irregularity that a check below resolves: a group in To, an empty
  // group in Reply-To, encoded words in two charsets, a Message-ID without brackets, and a folded
  // References with a duplicate.
  const std::string raw = crlf(
      "From: \"Alice Example\" <Alice@X.Example>, Bob <bob@x.example>\n"
      "To: Team: bob@x.example, Carol <CAROL@x.example>;, dave@x.example\n"
      "Reply-To: undisclosed-recipients:;\n"
      "Subject: =?ISO-8859-1?Q?R=E9union?= de =?UTF-8?B?w6lxdWlwZQ==?=\n"
      "Message-ID: abc@x.example\n"
      "In-Reply-To: <first@x.example> <second@x.example>\n"
      "References: <a@x.example> <b@x.example>\n <a@x.example>\n"
      "Date: Tue, 1 Dec 2026 10:00:00 +0100\n"
      "Content-Type: text/plain; charset=iso-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n"
      "Bonjour =E0 tous,\n"
      "a < b\n");
  const ParsedMessage m = parse(raw);

  EXPECT_EQ(m.account_id, "acc-1");
  EXPECT_EQ(m.folder_id, "fold-1");
  EXPECT_EQ(m.imap_uid, 42u);
  EXPECT_EQ(m.uid_validity, 7u);
  EXPECT_EQ(m.modseq, 99);
  EXPECT_EQ(m.received_at, 1700000000);
  EXPECT_TRUE(m.is_unread);
  EXPECT_FALSE(m.is_starred);
  EXPECT_TRUE(m.is_answered);
  EXPECT_EQ(m.id, std::nullopt);
  EXPECT_TRUE(m.body_fetched);
  EXPECT_EQ(m.kelvo_status, "none");

  EXPECT_EQ(m.from_name, "Alice Example");
  EXPECT_EQ(m.from_email, "alice@x.example");
  // The group name Team is dropped and its members join the list in header order, with addresses
  // in lower case. An address without a display name gets an empty name.
  EXPECT_EQ(m.to, (std::vector<AddressEntry>{
                      {"", "bob@x.example"}, {"Carol", "carol@x.example"}, {"", "dave@x.example"}}));
  EXPECT_TRUE(m.cc.empty());
  EXPECT_TRUE(m.reply_to.empty());
  EXPECT_EQ(m.subject, "Réunion de équipe");
  EXPECT_EQ(m.message_id_hdr, "<abc@x.example>");
  // Only the first of the two ids is kept here, while references keep their order and their
  // duplicate.
  EXPECT_EQ(m.in_reply_to, "<first@x.example>");
  EXPECT_EQ(m.references, (std::vector<std::string>{"<a@x.example>", "<b@x.example>", "<a@x.example>"}));
  // 10:00 at +0100 is 09:00 UTC, or 1796115600 seconds since the epoch. Ignoring the zone would
  // give 3600 more.
  EXPECT_EQ(m.sent_at, 1796115600);

  // Three forms of one body: text decoded from quoted-printable Latin-1 to UTF-8 with its CRLF
  // kept, HTML with the less-than sign escaped and each line end turned into a br, and a snippet
  // with the inner line end folded to a space and the last one trimmed.
  EXPECT_EQ(m.body_text, "Bonjour à tous,\r\na < b\r\n");
  EXPECT_EQ(m.body_html_sanitized, "Bonjour à tous,<br>a &lt; b<br>");
  EXPECT_EQ(m.snippet, "Bonjour à tous, a < b");
  EXPECT_EQ(m.remote_images_count, 0);
  EXPECT_EQ(m.size_bytes, static_cast<std::int64_t>(raw.size()));
  ASSERT_TRUE(m.raw_eml_relpath);
  // The stored copy must equal the input byte for byte, before any decoding.
  EXPECT_EQ(blob(m.raw_eml_relpath), raw);
  EXPECT_TRUE(m.attachments.empty());
}

TEST_F(MessageParser, MissingHeadersGiveEmptyValues) {
  // From holds only an empty group and Subject only spaces, so both give empty strings. The id and
  // date headers are absent altogether and give nullopt instead.
  const ParsedMessage m = parse(crlf("From: undisclosed-recipients:;\nSubject:  \n\nbody\n"));
  EXPECT_EQ(m.from_name, "");
  EXPECT_EQ(m.from_email, "");
  EXPECT_EQ(m.subject, "");
  EXPECT_EQ(m.message_id_hdr, std::nullopt);
  EXPECT_EQ(m.in_reply_to, std::nullopt);
  EXPECT_TRUE(m.references.empty());
  EXPECT_EQ(m.sent_at, std::nullopt);
  EXPECT_EQ(m.body_text, "body\r\n");
}

TEST_F(MessageParser, MessageIdKeepsOrGetsOnePairOfBrackets) {
  // Outer spaces go and the brackets are rebuilt as one pair: the third case starts with two
  // opening brackets and has no closing one.
  const std::pair<std::string, std::string> cases[] = {
      {"<kept@x>", "<kept@x>"},
      {"  bare@x  ", "<bare@x>"},
      {"<<twice@x", "<twice@x>"},
      {"   ", ""},
  };
  for (const auto& [header, want] : cases) {
    const ParsedMessage m = parse(crlf("Message-ID: " + header + "\n\nx\n"));
    // An optional equals a string only if it holds a value, so the blank header must give a
    // present but empty id, unlike the nullopt of a missing header.
    EXPECT_EQ(m.message_id_hdr, want) << header;
  }
}

TEST_F(MessageParser, HtmlOnlyMessageGetsTextFromItsHtml) {
  const ParsedMessage m =
      parse(crlf("Content-Type: text/html; charset=utf-8\n\n"
                 "<html><head><title>T</title><style>p{}</style></head><body>"
                 "<p>Hello&nbsp;&amp;   welcome</p><p>Line<br>two &#x263A; &#xD800;</p>"
                 "<img src=\"https://t.example/p.gif\"><script>x()</script><!-- c --></body></html>\n"));
  // Runs of spaces shrink to one but the no-break space stays, the end of a p and a br each give a
  // line feed, and entities are decoded. D800 is half of a surrogate pair and no character by
  // itself, so U+FFFD takes its place. Title, style, script and comment leave no text.
  EXPECT_EQ(m.body_text, "Hello\u00A0& welcome\nLine\ntwo \u263A \uFFFD\n");
  EXPECT_EQ(m.remote_images_count, 1);
  // The remote address moves from src to data-zx-remote-src, so a browser has no src to load. The
  // three spaces stay here, though the text form above folds them.
  EXPECT_EQ(m.body_html_sanitized,
            "<p>Hello\u00A0&amp;   welcome</p><p>Line<br>two \u263A \uFFFD</p>"
            "<img data-zx-remote-src=\"https://t.example/p.gif\">\n");
}

TEST_F(MessageParser, BlankTextBodyIsMadeFromTheSanitisedHtml) {
  const ParsedMessage m =
      parse(crlf("Content-Type: multipart/alternative; boundary=\"b\"\n\n"
                 "--b\nContent-Type: text/plain\n\n \n"
                 "--b\nContent-Type: text/html\n\n<p>word &amp; more</p>\n"
                 "--b--\n"));
  // A text part that is present but blank takes another route than a missing one: each tag leaves
  // a space and the entity stays as written, where the HTML-only message above had it decoded. The
  // snippet is this text trimmed.
  EXPECT_EQ(m.body_text, " word &amp; more ");
  EXPECT_EQ(m.snippet, "word &amp; more");
  EXPECT_TRUE(m.attachments.empty());
}

TEST_F(MessageParser, RelatedHtmlGetsItsCidImagesInlined) {
  // The image sits in the outer related part while the HTML is one level deeper, in the
  // alternative part, so the cid lookup has to reach across levels.
  const ParsedMessage m =
      parse(crlf("Content-Type: multipart/related; boundary=\"r\"\n\n"
                 "--r\nContent-Type: multipart/alternative; boundary=\"a\"\n\n"
                 "--a\nContent-Type: text/plain\n\nSee the logo\n"
                 "--a\nContent-Type: text/html\n\n<p>See</p><img src=\"cid:logo@x\" alt=\"logo\">\n"
                 "--a--\n"
                 "--r\nContent-Type: image/png\nContent-ID: <logo@x>\nContent-Transfer-Encoding: "
                 "base64\n\nUE5HREFUQQ==\n"
                 "--r\nContent-Type: image/gif; "
                 "name=\"empty-id.gif\"\nContent-ID:\nContent-Transfer-Encoding: base64\n\nR0lG\n"
                 "--r--\n"));
  EXPECT_EQ(m.body_text, "See the logo");  // the line break before a boundary belongs to it
  // The cid in the HTML matches the Content-ID without its brackets, and the src becomes a data
  // URL. The image is still listed as an attachment below.
  EXPECT_EQ(m.body_html_sanitized, "<p>See</p><img src=\"data:image/png;base64,UE5HREFUQQ==\" alt=\"logo\">");
  ASSERT_EQ(m.attachments.size(), 2u);
  const AttachmentDto& logo = m.attachments[0];
  // Numbers start at 1 and count attachments only; the text and HTML parts before the image take
  // none.
  EXPECT_EQ(logo.part_id, "1");
  EXPECT_EQ(logo.content_id, "<logo@x>");
  EXPECT_EQ(logo.filename, "piece-jointe");
  EXPECT_EQ(logo.mime_type, "image/png");
  // UE5HREFUQQ== is three groups of four characters, so 9 bytes less 2 for the padding: the 7
  // bytes of PNGDATA.
  EXPECT_EQ(logo.size_bytes, 7u);
  // The part has no Content-Disposition; its Content-ID alone marks it inline.
  EXPECT_TRUE(logo.is_inline);
  EXPECT_TRUE(logo.is_downloaded);
  EXPECT_EQ(logo.sha256_hex, core::sha256_hex("PNGDATA"));
  EXPECT_EQ(m.attachments[1].content_id, "");  // an empty Content-ID still makes the part inline
  EXPECT_TRUE(m.attachments[1].is_inline);
  EXPECT_EQ(m.attachments[1].filename, "empty-id.gif");
}

// Mailers that leave out the final padding, or fold and space their lines oddly, or damage a line
// with a stray "=", still give every byte: of a text body, an attachment and an inline image alike.
TEST_F(MessageParser, EveryBase64EndingGivesEveryByte) {
  struct Case {
    const char* name;
    std::string encoded;
    std::string decoded;
  };
  // Four characters hold three bytes. In Qm9uam91cg the two whole groups give 6 bytes and the last
  // two characters one more, 7 in all. In Qm9uam91c the single character left over has only 6 bits
  // and gives none.
  const Case cases[] = {
      {"padded", "Qm9uam91cg==", "Bonjour"},
      {"one padding character left out", "SGVsbG8gV29ybGQ", "Hello World"},
      {"two padding characters left out", "Qm9uam91cg", "Bonjour"},
      {"whole groups, no padding needed", "Qm9uam91", "Bonjou"},
      {"line breaks inside, no padding", "SGVs\nbG8g\nV29y\nbGQ", "Hello World"},
      {"trailing spaces and blank lines", "Qm9uam91cg   \n  \n", "Bonjour"},
      {"padded, then trailing spaces", "SGVsbG8gV29ybGQ=  ", "Hello World"},
      {"a lone character over holds no byte", "Qm9uam91c", "Bonjou"},
      // A "=" that completes no group (a damaged line) is skipped; one that completes a group ends
      // the data, as Python's email package reads them.
      {"stray = before a group", "=Qm9uam91cg==", "Bonjour"},
      {"stray = after one character", "Qm9uam91c=g==", "Bonjour"},
      {"stray = after two characters, data next", "SGVsbG=8gV29ybGQ=", "Hello World"},
      {"stray == between groups", "Qm9u==am91cg==", "Bonjour"},
      {"stray = on a line of its own", "Qm9u\n=\nam91cg==", "Bonjour"},
      {"= after three characters ends the data", "SGVsbG8=gV29ybGQ", "Hello"},
      {"== after two characters ends the data", "Qm9uam91cg==IG1vbmRl", "Bonjour"},
      {"== split by a line break ends the data", "Qm9uam91cg=\n=\nIG1vbmRl", "Bonjour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same headers and data go into three messages, so body, attachment and inline image must
    // agree. The closing line feed lies outside the base64 data, which is why body_text has no
    // line end here.
    const std::string encoding = "Content-Transfer-Encoding: base64\n\n" + c.encoded + "\n";
    const ParsedMessage text = parse(crlf("Content-Type: text/plain; charset=utf-8\n" + encoding));
    EXPECT_EQ(text.body_text, c.decoded);

    const ParsedMessage attached =
        parse(crlf("Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\nContent-Type: text/plain\n\nSee\n"
                   "--m\nContent-Type: application/octet-stream\n"
                   "Content-Disposition: attachment; filename=\"a.bin\"\n" +
                   encoding + "--m--\n"));
    ASSERT_EQ(attached.attachments.size(), 1u);
    EXPECT_EQ(attached.attachments[0].size_bytes, c.decoded.size());
    EXPECT_EQ(blob(attached.attachments[0].local_blob_relpath), c.decoded);

    const ParsedMessage inlined =
        parse(crlf("Content-Type: multipart/related; boundary=\"r\"\n\n"
                   "--r\nContent-Type: text/html\n\n<p>Logo</p><img src=\"cid:logo@x\" alt=\"logo\">\n"
                   "--r\nContent-Type: image/png\nContent-ID: <logo@x>\n" +
                   encoding + "--r--\n"));
    // The expected URL is built from the decoded bytes, so a source with missing or stray padding
    // must still come out in regular form: Bonjour gives Qm9uam91cg== however it was written.
    const std::string data_url =
        "data:image/png;base64," +
        core::base64_encode(
            std::span(reinterpret_cast<const unsigned char*>(c.decoded.data()), c.decoded.size()));
    // Stops the case before the dereferences below if no HTML was produced.
    ASSERT_TRUE(inlined.body_html_sanitized);
    EXPECT_NE(inlined.body_html_sanitized->find(data_url), std::string::npos) << *inlined.body_html_sanitized;
  }
}

TEST_F(MessageParser, MixedMessageAttachmentsWithTheirNamesAndTypes) {
  const ParsedMessage m =
      parse(crlf("Content-Type: multipart/mixed; boundary=\"m\"\n\n"
                 "--m\nContent-Type: text/plain\n\nSee attached\n"
                 "--m\nContent-Type: application/pdf\n"
                 "Content-Disposition: attachment; filename*=iso-8859-1''r%E9sum%E9.pdf\n\n%PDF-1\n"
                 "--m\nContent-Type: text/plain; charset=iso-8859-1; name=\"=?UTF-8?Q?caf=C3=A9?=.txt\"\n"
                 "Content-Disposition: INLINE\nContent-Transfer-Encoding: quoted-printable\n\nd=E9j=E0\n"
                 "--m\nContent-Type: application/octet-stream; name=\"fallback.bin\"\n"
                 "Content-Disposition: attachment; filename=\"  \"\n\nxyz\n"
                 "--m\nContent-Disposition: attachment; filename=\"SCAN.PDF\"\n\n%PDF-2\n"
                 "--m\nContent-Type: image\nContent-Disposition: attachment; filename=\"a<b>.png\"\n\n\n"
                 "--m\nContent-Type: message/rfc822\n\nSubject: inner\n\ninner body\n"
                 "--m--\n"));
  EXPECT_EQ(m.body_text, "See attached");
  ASSERT_EQ(m.attachments.size(), 6u);
  struct Want {
    std::string filename, mime_type;
    bool is_inline;
    std::string content;
  };
  // Rows follow the order of the parts. The first name is percent-encoded Latin-1, the second an
  // encoded word in the Content-Type name. A blank filename gives piece-jointe and does not fall
  // back to fallback.bin. SCAN.PDF has no Content-Type and gets its type from its extension, while
  // angle brackets in a name become underscores. The message/rfc822 part stays whole, headers
  // included, and its text does not reach the outer body.
  const Want want[] = {
      {"résumé.pdf", "application/pdf", false, "%PDF-1"},
      {"café.txt", "text/plain", true, "déjà"},
      {"piece-jointe", "application/octet-stream", false, "xyz"},
      {"SCAN.PDF", "application/pdf", false, "%PDF-2"},
      {"a_b_.png", "image", false, ""},
      {"piece-jointe", "message/rfc822", false, "Subject: inner\r\n\r\ninner body"},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const AttachmentDto& a = m.attachments[i];
    SCOPED_TRACE(a.filename);
    EXPECT_EQ(a.part_id, std::to_string(i + 1));
    EXPECT_EQ(a.filename, want[i].filename);
    EXPECT_EQ(a.mime_type, want[i].mime_type);
    EXPECT_EQ(a.is_inline, want[i].is_inline);
    // The second part is 4 bytes in Latin-1, but its size is that of the UTF-8 it is stored as: 6
    // bytes for déjà.
    EXPECT_EQ(a.size_bytes, want[i].content.size());
    // An empty part is listed without being marked downloaded, so the blob is read only when there
    // is one.
    EXPECT_EQ(a.is_downloaded, !want[i].content.empty());
    if (a.is_downloaded) {
      EXPECT_EQ(blob(a.local_blob_relpath), want[i].content);
    }
    EXPECT_EQ(a.message_id, "");
    EXPECT_EQ(a.local_path, std::nullopt);
    // Only the length of the id is checked, not its value.
    EXPECT_EQ(a.id.size(), 36u);
  }
}

TEST_F(MessageParser, BrokenMultipartStillGivesAMessage) {
  // The declared boundary does not occur in the body. The parse must still succeed, with the
  // headers read and the raw copy stored; how the text is presented is checked in the table of
  // irregular mail further down.
  const ParsedMessage m = parse(
      crlf("Subject: broken\nContent-Type: multipart/mixed; boundary=\"never\"\n\njust text, no boundary\n"));
  EXPECT_EQ(m.subject, "broken");
  EXPECT_TRUE(m.raw_eml_relpath.has_value());
}

// Sizes around the blob and inline limits, with binary parts built in memory.
TEST_F(MessageParser, SizeLimitsOfBlobsAndInlineImages) {
  // headers must end with CRLF, as the encoding header follows directly. The last CRLF belongs to
  // the next boundary, so the part holds exactly size bytes, and the binary encoding leaves them
  // unchanged.
  auto binary_part = [](std::string_view headers, std::size_t size) {
    return "--m\r\n" + std::string(headers) + "Content-Transfer-Encoding: binary\r\n\r\n" +
           std::string(size, 'z') + "\r\n";
  };
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n" +
      binary_part("Content-Type: text/html\r\n", 22) +
      binary_part("Content-Type: application/octet-stream\r\n", kMaxBlobBytes) +
      binary_part("Content-Type: application/octet-stream\r\n", kMaxBlobBytes + 1) +
      binary_part("Content-Type: image/png\r\nContent-ID: <big>\r\n", kMaxInlineImageBytes + 1) + "--m--\r\n";
  const ParsedMessage m = parse(raw);
  // The HTML part becomes the body, which leaves three attachments.
  ASSERT_EQ(m.attachments.size(), 3u);
  // The limit is inclusive: a part of exactly kMaxBlobBytes is stored. One byte more still reports
  // its true size but gets neither a blob nor a hash.
  EXPECT_EQ(m.attachments[0].size_bytes, kMaxBlobBytes);
  EXPECT_TRUE(m.attachments[0].is_downloaded);
  EXPECT_EQ(m.attachments[1].size_bytes, kMaxBlobBytes + 1);
  EXPECT_FALSE(m.attachments[1].is_downloaded);
  EXPECT_EQ(m.attachments[1].sha256_hex, std::nullopt);
  EXPECT_TRUE(m.attachments[2].is_inline);
  EXPECT_EQ(m.size_bytes, static_cast<std::int64_t>(raw.size()));
  EXPECT_EQ(m.raw_eml_relpath, std::nullopt);  // larger than the blob limit
}

TEST_F(MessageParser, OversizedInlineImageIsNotInlined) {
  // The payload is added after crlf() has run on the headers and is one byte over the inline
  // limit.
  const std::string raw =
      crlf(
          "Content-Type: multipart/related; boundary=\"r\"\n\n--r\nContent-Type: text/html\n\n"
          "<img src=\"cid:big\">\n--r\nContent-Type: image/png\nContent-ID: "
          "<big>\nContent-Transfer-Encoding: binary\n\n") +
      std::string(kMaxInlineImageBytes + 1, 'p') + "\r\n--r--\r\n";
  const ParsedMessage m = parse(raw);
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_TRUE(m.attachments[0].is_inline);
  // The reference stays as written instead of being removed or replaced, and the part is still
  // listed as an inline attachment.
  EXPECT_EQ(m.body_html_sanitized, "<img src=\"cid:big\">");
}

TEST_F(MessageParser, RawMessageAtTheLimitIsStored) {
  std::string raw = "Content-Type: application/octet-stream\r\n\r\n";
  // The headers count towards the limit too, so the filler is shortened by their length and the
  // whole message is exactly kMaxBlobBytes long.
  raw += std::string(kMaxBlobBytes - raw.size(), 'b');
  EXPECT_TRUE(parse(raw).raw_eml_relpath.has_value());
}

TEST_F(MessageParser, SnippetCountsCharactersNotBytes) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "é";
  const ParsedMessage m = parse("Content-Type: text/plain; charset=utf-8\r\n\r\n" + text);
  // The input is 200 characters of two bytes each. 360 bytes are 180 of them, so the cut counts
  // characters; a limit of 180 bytes would have kept only 90.
  EXPECT_EQ(m.snippet.size(), 360u);
}

// Mail as real mailers write it, each fixture one fault they used to show.
struct RealWorldCase {
  std::string what, raw;
  std::string subject, from_name, body_text;
  std::optional<std::string> html;  // checked when given
  struct Attachment {
    // content_holds need only occur somewhere in the stored blob, so one phrase is enough to check
    // a whole nested multipart.
    std::string filename, mime_type, content_holds;
  };
  std::vector<Attachment> attachments;
};

// A text part nested `depth` multiparts deep, below the depth GMime reads parts at.
std::string nested_multiparts(int depth) {
  std::string raw = "Subject: deep\r\n";
  // The first Content-Type joins the message's own headers, and each later one heads the part just
  // opened by the level above. The number in the boundary gives each level its own.
  for (int i = 0; i < depth; ++i) {
    raw += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
           std::to_string(i) + "\r\n";
  }
  raw += "Content-Type: text/plain\r\n\r\nthe deep text\r\n";
  // Closing lines run from the innermost level outwards, the reverse of the opening order.
  for (int i = depth - 1; i >= 0; --i) raw += "--b" + std::to_string(i) + "--\r\n";
  return raw;
}

// disposition holds the parameters that follow the word attachment, without a line end. Body text
// and content are fixed, so cases built with it expect See attached and %PDF and differ in the
// filename alone.
std::string attached(std::string_view disposition) {
  return crlf(
      "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\nContent-Type: text/plain\n\nSee attached\n"
      "--m\nContent-Type: application/octet-stream\nContent-Disposition: attachment; " +
      std::string(disposition) + "\n\n%PDF\n--m--\n");
}

TEST_F(MessageParser, RealWorldMailReadsAsItsSenderMeantIt) {
  const RealWorldCase cases[] = {
      {"padded base64 word followed by another",
       crlf("Subject: =?UTF-8?B?w6k=?= =?UTF-8?B?dMOp?=\n"
            "From: =?UTF-8?B?Sm9zw6k=?= =?UTF-8?B?IEdhcmPDrWE=?= <jose@x.example>\n\nx\n"),
       "été",
       "José García",
       "x\r\n",
       std::nullopt,
       {}},
      {"character split between two words, unknown charset, 8-bit header",
       crlf("Subject: =?UTF-8?Q?=C3?=\n =?UTF-8?Q?=A9t=C3=A9?= =?x-unknown?Q?caf=E9?= caf\xE9\n"
            "From: \"=?ISO-8859-1?Q?Garc=EDa=2C_Jos=E9?=\" <jose@x.example>\n\nx\n"),
       "étécafé café",
       "García, José",
       "x\r\n",
       std::nullopt,
       {}},
      {"attachment name in padded base64 words",
       attached("filename=\"=?UTF-8?B?w6k=?= =?UTF-8?B?dMOp?=.pdf\""),
       "",
       "",
       "See attached",
       std::nullopt,
       {{"été.pdf", "application/octet-stream", "%PDF"}}},
      {"RFC 2231 name in sections, Latin-1",
       attached("filename*0*=iso-8859-1''%E9t; filename*1*=%E9; filename*2=\".pdf\""),
       "",
       "",
       "See attached",
       std::nullopt,
       {{"été.pdf", "application/octet-stream", "%PDF"}}},
      {"no header at all",
       crlf("Just a body\nsecond line\n"),
       "",
       "",
       "Just a body\r\nsecond line\r\n",
       std::nullopt,
       {}},
      {"text right after the headers",
       crlf("Subject: hi\nthis line is text\nmore\n"),
       "hi",
       "",
       "this line is text\r\nmore\r\n",
       std::nullopt,
       {}},
      {"text type without subtype",
       crlf("Content-Type: text; charset=iso-8859-1\n\nd\xE9j\xE0\n"),
       "",
       "",
       "déjà\r\n",
       std::nullopt,
       {}},
      {"HTML title",
       crlf("Content-Type: text/html\n\n<html><head><title>Lettre n 5</title></head><body><p>Hi</p>"),
       "",
       "",
       "Hi\n",
       "<p>Hi</p>",
       {}},
      {"undeclared 8-bit headers",
       crlf("Subject: caf\xE9\nFrom: Jos\xE9 <jose@x.example>\nMessage-ID: <caf\xE9@x>\n\nx\n"),
       "café",
       "José",
       "x\r\n",
       std::nullopt,
       {}},
      {"undeclared 8-bit text, not UTF-8",
       crlf("Content-Type: text/plain\n\nd\xE9j\xE0 \x80\n"),
       "",
       "",
       "déjà €\r\n",
       std::nullopt,
       {}},
      {"undeclared 8-bit text in UTF-8",
       crlf("Content-Type: text/plain\n\nd\xC3\xA9j\xC3\xA0\n"),
       "",
       "",
       "déjà\r\n",
       std::nullopt,
       {}},
      {"malformed UTF-8 under its label",
       crlf("Content-Type: text/plain; charset=UTF-8\n\na\xFF"
            "b\n"),
       "",
       "",
       "a\uFFFDb\r\n",
       std::nullopt,
       {}},
      {"multiparts nested beyond the parser's depth",
       nested_multiparts(1100),
       "deep",
       "",
       "",
       std::nullopt,
       {{"piece-jointe", "multipart/mixed", "the deep text"}}},
      {"isindex in an HTML body",
       crlf("Content-Type: text/html\n\n<div>Bonjour<isindex>Anne</div>"),
       "",
       "",
       "BonjourAnne",
       "<div>BonjourAnne</div>",
       {}},
      {"untyped parts of a digest",
       crlf("From: Liste <liste@x.example>\nSubject: Digest\nContent-Type: multipart/digest; "
            "boundary=\"d\"\n\n"
            "--d\n\nSubject: un\n\npremier\n--d\n\nSubject: deux\n\nsecond\n--d--\n"),
       "Digest",
       "Liste",
       "",
       std::nullopt,
       {{"piece-jointe", "message/rfc822", "premier"}, {"piece-jointe", "message/rfc822", "second"}}},
      {"untyped attachment",
       crlf("Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\nContent-Type: text/plain\n\nSee attached\n"
            "--m\nContent-Disposition: attachment\n\nnotes\n--m--\n"),
       "",
       "",
       "See attached",
       std::nullopt,
       {{"piece-jointe", "text/plain", "notes"}}},
      {"multipart whose boundary never comes",
       crlf("Subject: b\nContent-Type: multipart/alternative; boundary=\"never\"\n\nJust the text\nsecond "
            "line\n"),
       "b",
       "",
       "Just the text\nsecond line\n",
       std::nullopt,
       {}},
      {"bounce from an empty address",
       crlf("From: MAILER DAEMON <>\nSubject: Undelivered\n\nbounce\n"),
       "Undelivered",
       "MAILER DAEMON",
       "bounce\r\n",
       std::nullopt,
       {}},
      {"bounce from an empty address, quoted name",
       crlf("From: \"Mail Delivery \\\"System\\\"\" < >\n\nbounce\n"),
       "",
       "Mail Delivery \"System\"",
       "bounce\r\n",
       std::nullopt,
       {}},
      {"bidi controls in an attachment name",
       attached("filename=\"invoice\u202Efdp.exe\""),
       "",
       "",
       "See attached",
       std::nullopt,
       {{"invoicefdp.exe", "application/octet-stream", "%PDF"}}},
  };
  for (const RealWorldCase& c : cases) {
    // Names the row in the failure output of the checks below, which do not print it themselves.
    SCOPED_TRACE(c.what);
    const ParsedMessage m = parse(c.raw);
    // The space between adjacent encoded words is dropped, and their bytes are joined before
    // decoding: C3 ends one word and A9 starts the next, and together they are é. Under an unknown
    // charset, or with no label at all, a lone E9 byte is read as é.
    EXPECT_EQ(m.subject, c.subject);
    // An address left empty, as in a bounce, does not lose the display name beside it.
    EXPECT_EQ(m.from_name, c.from_name);
    // Undeclared 8-bit text is read as UTF-8 if it is valid, otherwise as a single-byte charset in
    // which 80 is the euro sign. Text labelled UTF-8 gets U+FFFD for its bad byte instead. The
    // multipart whose boundary never comes still yields its text, with LF where plain bodies have
    // CRLF.
    EXPECT_EQ(m.body_text, c.body_text);
    // Raw 8-bit bytes from the input must not pass through to these fields, whatever charset the
    // mail claimed. A missing Message-ID is checked as an empty string.
    for (const std::string& text : {m.body_text, m.snippet, m.message_id_hdr.value_or("")}) {
      EXPECT_TRUE(core::is_valid_utf8(text)) << text;
    }
    if (c.html) {
      EXPECT_EQ(m.body_html_sanitized, c.html);
    }
    // Must stop the test on a mismatch, since the loop indexes m.attachments by the expected
    // count.
    ASSERT_EQ(m.attachments.size(), c.attachments.size());
    for (std::size_t i = 0; i < c.attachments.size(); ++i) {
      // The U+202E in the invoice name has to go: it shows what follows from right to left, so
      // fdp.exe would read as exe.pdf.
      EXPECT_EQ(m.attachments[i].filename, c.attachments[i].filename);
      // With 1100 nested levels, the part at which reading stops becomes one attachment of type
      // multipart/mixed with the remaining levels inside it. A part without a type is
      // message/rfc822 within a digest and text/plain within other multiparts.
      EXPECT_EQ(m.attachments[i].mime_type, c.attachments[i].mime_type);
      // Without a stored blob there may be no path for blob() to dereference, so the test stops
      // here.
      ASSERT_TRUE(m.attachments[i].is_downloaded);
      EXPECT_NE(blob(m.attachments[i].local_blob_relpath).find(c.attachments[i].content_holds),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zx::mail
