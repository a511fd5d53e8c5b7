/*
 * Builds outgoing messages and checks the raw text that results: header order, folding and
 * encoding, body parts, attachments, thread headers, refusals and message ids. The tests start
 * from the valid message of message_to, change the fields they are about and hand it to build or
 * failure. The raw text then goes to small readers such as header and structure, and to parse,
 * which wraps the program's own MIME reader. Subjects are also decoded by GMime, and names and
 * subjects by Python, so that a mistake shared by the builder and its own reader still shows.
 */
#include "mail/outbox/outgoing_message.hpp"

#include <fmt/format.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "mail/content/mime_message.hpp"
#include "support/long_header_words.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The top-level header block, each header unfolded, names and values as written.
Headers top_headers(const std::string& raw) {
  Headers headers;
  // The first empty line ends the headers. The last header loses its CRLF in this cut, which is
  // why the loop also takes the end of the block as the end of a line.
  const std::string block = raw.substr(0, raw.find("\r\n\r\n"));
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(pos, end - pos);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // Only the CRLF is dropped and the blank that opens the continuation stays, so a value
      // folded at a blank reads as it did before folding.
      headers.back().second += line;
    } else {
      const std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      // At most one blank is removed: a value that itself begins with a blank keeps it.
      if (value.starts_with(' ')) value.erase(0, 1);
      headers.emplace_back(line.substr(0, colon), value);
    }
    pos = end + 2;
  }
  return headers;
}

std::vector<std::string> header_names(const std::string& raw) {
  std::vector<std::string> names;
  for (const auto& [name, value] : top_headers(raw)) names.push_back(name);
  return names;
}

// The first header of that exact spelling wins. A missing header gives nullopt while a present but
// empty one gives "", a difference the recipient and subject tests rely on.
std::optional<std::string> header(const std::string& raw, std::string_view name) {
  for (const auto& [n, value] : top_headers(raw)) {
    if (n == name) return value;
  }
  return std::nullopt;
}

// The MIME tree as "type/subtype[child,child]", read back with GMime.
std::string describe(GMimeObject* object) {
  // The content type and the parts fetched below belong to the object and are not released here,
  // so the message must outlive this call.
  GMimeContentType* type = g_mime_object_get_content_type(object);
  std::string out = std::string(g_mime_content_type_get_media_type(type)) + "/" +
                    g_mime_content_type_get_media_subtype(type);
  if (!GMIME_IS_MULTIPART(object)) return out;
  out += "[";
  GMimeMultipart* multipart = GMIME_MULTIPART(object);
  for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
    out += (i > 0 ? "," : "") + describe(g_mime_multipart_get_part(multipart, i));
  }
  return out + "]";
}

std::string structure(const std::string& raw) {
  // GMime has to be initialised before its first object is made.
  ensure_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  // The tree is described while the message is still held, since its parts go away with it. Input
  // that GMime cannot parse gives "unreadable", which matches no expected structure.
  const std::string out = message == nullptr ? "unreadable" : describe(g_mime_message_get_mime_part(message));
  if (message != nullptr) g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
  return out;
}

std::string lf(std::string text) {
  // Each pass erases one CR, so the loop ends once no CRLF is left. A CR without an LF behind it
  // stays and would show up in the comparison.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

std::string header_block(const std::string& raw) {
  // The two extra characters keep the CRLF of the last header and leave out the empty line.
  return raw.substr(0, raw.find("\r\n\r\n") + 2);
}

std::vector<std::string> encoded_words(const std::string& text) {
  // Matches charset, B or Q, and encoded text, none of them holding a question mark or a blank, so
  // two words parted by a blank count as two matches.
  static const std::regex word(R"(=\?[^?\s]+\?[BbQq]\?[^?\s]*\?=)");
  std::vector<std::string> words;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    words.push_back(it->str());
  }
  return words;
}

// GMime's decoder joins adjacent encoded words before decoding them, unlike ours and Python's.
std::string gmime_decoded(const std::string& value) {
  // The decoder returns a newly allocated string, which is copied before it is freed with g_free.
  char* decoded = g_mime_utils_header_decode_text(nullptr, value.c_str());
  std::string out(decoded);
  g_free(decoded);
  return out;
}

// A reader written apart from ours: Python's email package, the subject and the defects it finds in
// each header read with its default policy. That policy keeps the blank between two encoded words of
// a display name, against RFC 2047 6.2, so the names are decoded by its older header API, which drops it.
constexpr std::string_view kPythonReader = R"PY(
import email, email.header, email.utils, json, sys
from email import policy
with open(sys.argv[1], "rb") as f:
    raw = f.read()
message = email.message_from_bytes(raw, policy=policy.default)
legacy = email.message_from_bytes(raw)
def names(header):
    values = [value.replace("\r\n", "") for value in legacy.get_all(header)]
    return [str(email.header.make_header(email.header.decode_header(name)))
            for name, _ in email.utils.getaddresses(values)]
print(json.dumps({"from": names("From"), "to": names("To"), "subject": str(message["Subject"]),
                  "defects": [str(d) for h in ("From", "To", "Subject") for d in message[h].defects]}))
)PY";

nlohmann::json python_reading(const std::string& raw) {
  const test::TempDir dir;
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // on disk before Python starts. The message is written in binary mode to keep its CRLFs
  // untouched.
  std::ofstream(dir / "reader.py") << kPythonReader;
  std::ofstream(dir / "message.eml", std::ios::binary) << raw;
  const std::string command = "timeout 30 /usr/bin/python3 '" + (dir / "reader.py").string() + "' '" +
                              (dir / "message.eml").string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  // The character is held in an int so that EOF stays distinct from the byte 0xFF. When the pipe
  // cannot be opened the loop does not run and the output stays empty.
  for (int c; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) out += static_cast<char>(c);
  if (pipe != nullptr) ::pclose(pipe);
  // With exceptions turned off, output that is not JSON gives a discarded value instead of a
  // throw. The caller must therefore check is_object() before it reads a field.
  return nlohmann::json::parse(out, nullptr, false);
}

// A message that builds as it stands once `to` holds a valid address, so a test that changes one
// field knows what caused the result.
OutgoingMessage message_to(std::vector<AddressEntry> to) {
  OutgoingMessage message;
  message.sender = {"Anna Muster", "anna@zerbanix.ch"};
  message.to = std::move(to);
  message.subject = "Bonjour";
  message.body_text = "Salut";
  return message;
}

BuiltMessage build(const OutgoingMessage& message) {
  auto built = build_outgoing_message(message);
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns one. After a failure the empty message lets the test run on to its other checks.
  EXPECT_TRUE(built) << built.error();
  return built ? *built : BuiltMessage{};
}

MimeMessage parse(const std::string& raw) {
  auto parsed = read_mime_message(raw);
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : MimeMessage{};
}

std::string failure(const OutgoingMessage& message) {
  auto built = build_outgoing_message(message);
  EXPECT_FALSE(built);
  // "built" stands in for the error when a message is wrongly accepted, so the caller's comparison
  // fails with a readable text.
  return built ? std::string("built") : built.error();
}

TEST(OutgoingMessage, WritesEveryHeaderInOrderWithCrlfAndNeverBcc) {
  OutgoingMessage message = message_to({{"Bob", "bob@example.org"}, {"", "carol@example.org"}});
  // The comma forces quoting or encoding of the name, and the blanks and capitals show what is
  // trimmed and where letter case survives.
  message.sender = {"Jörg Müller, Dr.", "  joerg@Mail.Zerbanix.CH "};
  message.cc = {{"Dora", "dora@example.org"}};
  message.bcc = {{"Secret", "hidden@example.org"}};
  message.subject = "Réunion à 10 h";
  message.in_reply_to = " <parent@example.org> ";
  message.references = {"<root@example.org>", "<parent@example.org>"};

  // The clock is read on both sides of the build, so the Date header can be checked as a range
  // without a fixed clock.
  const std::int64_t before = core::now_unix();
  const BuiltMessage built = build(message);
  const std::int64_t after = core::now_unix();

  // The whole list is compared, so a header that is moved, added or repeated fails the test too.
  EXPECT_EQ(header_names(built.raw),
            (std::vector<std::string>{"From", "Message-ID", "User-Agent", "Subject", "To", "Cc",
                                      "In-Reply-To", "References", "MIME-Version", "Date", "Content-Type"}));
  EXPECT_EQ(built.raw.find("hidden@example.org"), std::string::npos);
  EXPECT_EQ(built.raw.find("Secret"), std::string::npos);
  // Every line ends with CRLF: no bare LF and no bare CR.
  EXPECT_EQ(std::regex_search(built.raw, std::regex("[^\r]\n|\r[^\n]")), false);

  // The id is a UUID whose third group must start with 7, the version digit, followed by the
  // sender's domain with its capitals kept. The parsed From address below comes back with that
  // domain in lower case.
  EXPECT_TRUE(std::regex_match(built.message_id,
                               std::regex("<[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}"
                                          "@Mail\\.Zerbanix\\.CH>")))
      << built.message_id;
  EXPECT_EQ(header(built.raw, "Message-ID"), built.message_id);
  EXPECT_EQ(header(built.raw, "User-Agent"), "ZerbanixMail/2.0.1");
  EXPECT_EQ(header(built.raw, "MIME-Version"), "1.0");
  EXPECT_EQ(header(built.raw, "In-Reply-To"), "<parent@example.org>");
  EXPECT_EQ(header(built.raw, "References"), "<root@example.org> <parent@example.org>");

  const MimeMessage parsed = parse(built.raw);
  // The name returns without quotes or encoding, and Carol's missing name returns as an empty
  // string.
  EXPECT_EQ(parsed.from, (std::vector<AddressEntry>{{"Jörg Müller, Dr.", "joerg@mail.zerbanix.ch"}}));
  EXPECT_EQ(parsed.to, (std::vector<AddressEntry>{{"Bob", "bob@example.org"}, {"", "carol@example.org"}}));
  EXPECT_EQ(parsed.cc, (std::vector<AddressEntry>{{"Dora", "dora@example.org"}}));
  EXPECT_TRUE(parsed.bcc.empty());
  EXPECT_EQ(parsed.subject, "Réunion à 10 h");
  ASSERT_TRUE(parsed.date);
  EXPECT_GE(*parsed.date, before);
  EXPECT_LE(*parsed.date, after);
  EXPECT_EQ(structure(built.raw), "multipart/alternative[text/plain,text/html]");
}

TEST(OutgoingMessage, RecipientHeadersFollowTheLists) {
  // A single Bcc recipient is enough for the build to succeed, although no recipient header is
  // written at all.
  OutgoingMessage bcc_only = message_to({});
  bcc_only.bcc = {{"", "hidden@example.org"}};
  const std::string raw = build(bcc_only).raw;
  EXPECT_FALSE(header(raw, "To"));
  EXPECT_FALSE(header(raw, "Cc"));
  EXPECT_FALSE(header(raw, "Bcc"));

  // The To header keeps an address given twice. Repeats are dropped only in the SMTP envelope,
  // which has its own tests.
  const MimeMessage twice = parse(build(message_to({{"", "bob@example.org"}, {"", "bob@example.org"}})).raw);
  EXPECT_EQ(twice.to.size(), 2u);

  // Names of blanks or line breaks only are no names: the mailbox is the bare address.
  OutgoingMessage unnamed = message_to({{" \t ", "bob@example.org"}, {"\r\n", "eve@example.org"}});
  unnamed.sender = {"\n \r", "anna@zerbanix.ch"};
  const std::string unnamed_raw = build(unnamed).raw;
  EXPECT_EQ(header(unnamed_raw, "From"), "anna@zerbanix.ch");
  EXPECT_EQ(header(unnamed_raw, "To"), "bob@example.org, eve@example.org");

  // A name holding a comma, a semicolon or a quote is written quoted: each stays one recipient.
  const std::vector<AddressEntry> listed = {{"Dupont, Jean", "jean.dupont@exemple.ch"},
                                            {"Keller; Anna", "anna@exemple.ch"},
                                            {"Jean \"JD\" Dupont", "jd@exemple.ch"}};
  const std::string quoted_raw = build(message_to(listed)).raw;
  const std::string to = header(quoted_raw, "To").value_or("");
  for (const std::string_view written :
       {"\"Dupont, Jean\" <jean.dupont@exemple.ch>", "\"Keller; Anna\" <anna@exemple.ch>",
        "\"Jean \\\"JD\\\" Dupont\" <jd@exemple.ch>"}) {
    EXPECT_NE(to.find(written), std::string::npos) << written << " in " << to;
  }
  // The quotes and backslashes exist only in the written form: reading the header back must give
  // the three names as they were typed, still as three entries.
  EXPECT_EQ(parse(quoted_raw).to, listed);
}

TEST(OutgoingMessage, SubjectLosesOnlyItsLineBreaks) {
  struct Case {
    std::string subject;
    std::string written;
  };
  // Line breaks are removed and not replaced by a blank, so the words on either side join. Double
  // blanks and tabs stay.
  const Case cases[] = {
      {"", ""},
      {"Ligne\r\nsuivante\n", "Lignesuivante"},
      {"Deux  espaces\tgardés", "Deux  espaces\tgardés"},
  };
  for (const Case& c : cases) {
    OutgoingMessage message = message_to({{"", "bob@example.org"}});
    message.subject = c.subject;
    const std::string raw = build(message).raw;
    // An empty subject still gets its header. The check must stop the test here because the next
    // line dereferences the optional.
    ASSERT_TRUE(header(raw, "Subject")) << c.subject;
    char* decoded = g_mime_utils_header_decode_text(nullptr, header(raw, "Subject")->c_str());
    EXPECT_EQ(std::string(decoded), c.written);
    g_free(decoded);
  }
}

TEST(OutgoingMessage, NamesAndSubjectsTravelInShortWordsAndComeBackAsTyped) {
  // Among the cases, "Zoë " takes 5 bytes in UTF-8 and each Chinese character after it 3, so a cut
  // falls at 5, 8, 11 bytes and so on, never on a multiple of three. The text that looks like an
  // encoded word must not come back as "pas un mot": it has to be encoded itself to survive
  // decoding.
  std::vector<std::string> cases = {
      // 38 characters without a blank: one encoded word of 164 characters before.
      "北京市朝阳区建国门外大街一号国际贸易中心写字楼二座三十八层市场部王小明李华丽",
      "Zoë Åsa Béatrice Müller-Lüdenscheidt",
      "Dupont, Jean",
      "Jean \"JD\" Dupont \\ fils",
      "O'Brien d'Arcy",
      "Maximilian Alexander Friedrich von Hohenzollern-Sigmaringen, der Jüngere aus Württemberg",
      "Bartholomew Montgomery Featherstonehaugh-Cholmondeley, Esquire of Little Snoring",
      "René 李小龙 Zoë 北京市朝阳区建国门外大街一号国际贸易中心 (Zürich)",
      // No cut between its characters falls on a multiple of three bytes, where base64 needs no padding.
      "Zoë 北京市朝阳区建国门外大街一号国际贸易中心写字楼",
      "Léa 🎉🎂 👩‍💻 🇨🇭",
      "=?utf-8?q?pas_un_mot?=",
  };
  // Words no line can hold: written as they are, lines past the 998 characters servers take.
  for (const test::LongWords& words : test::long_header_words()) cases.push_back(words.text);
  for (const std::string& typed : cases) {
    // The same text serves as sender name, recipient name and subject, since each follows a header
    // name of another length. Bob comes after it to show that a long name does not swallow the
    // next mailbox.
    OutgoingMessage message = message_to({{typed, "destinataire@example.org"}, {"Bob", "bob@example.org"}});
    message.sender.name = typed;
    message.subject = typed;
    const std::string raw = build(message).raw;
    const std::string headers = header_block(raw);

    // RFC 2047 allows an encoded word 75 characters at most, delimiters included.
    for (const std::string& word : encoded_words(headers)) EXPECT_LE(word.size(), 75u) << word;
    // A run of 79 characters without a line break would be a line over the 78 that RFC 5322
    // recommends.
    EXPECT_FALSE(std::regex_search(headers, std::regex("[^\r\n]{79}"))) << headers;

    const MimeMessage parsed = parse(raw);
    EXPECT_EQ(parsed.from, (std::vector<AddressEntry>{{typed, "anna@zerbanix.ch"}})) << headers;
    EXPECT_EQ(parsed.to,
              (std::vector<AddressEntry>{{typed, "destinataire@example.org"}, {"Bob", "bob@example.org"}}));
    EXPECT_EQ(parsed.subject, typed);
    // This decoder sees adjacent words as one run while the reader above takes them one by one.
    // Passing both means that no character is split between two words and that padding inside the
    // run does no harm.
    EXPECT_EQ(gmime_decoded(header(raw, "Subject").value_or("")), typed);

    const nlohmann::json python = python_reading(raw);
    // Stops here when Python gave no usable output, as the lookups by key below need an object.
    ASSERT_TRUE(python.is_object()) << headers;
    EXPECT_EQ(python["from"], nlohmann::json::array({typed}));
    EXPECT_EQ(python["to"], nlohmann::json::array({typed, "Bob"}));
    EXPECT_EQ(python["subject"], typed);
    // Python can recover the right text from a malformed header, so equal texts are not enough: it
    // must report no defect either.
    EXPECT_EQ(python["defects"], nlohmann::json::array()) << headers;
  }
}

TEST(OutgoingMessage, MissingBodiesAreFilledFromTheText) {
  struct Case {
    std::string text, html;
    std::string plain_part, html_part;
  };
  const std::string open = "<!doctype html><html><body><p>";
  const std::string close = "</p></body></html>";
  // A blank text becomes a single blank, even when HTML is given: nothing is derived from the
  // HTML. A blank HTML body is made from the text, with &, < and > escaped, each line break turned
  // into <br> and quotes left alone, so "<&\n>" gives "&lt;&amp;<br>&gt;".
  const Case cases[] = {
      {"", "", " ", open + " " + close},
      {" \n ", "\t", " ", open + " " + close},
      {"", "<b>Bonjour</b>", " ", "<b>Bonjour</b>"},
      {"<&\n>", "", "<&\n>", open + "&lt;&amp;<br>&gt;" + close},
      {" Texte \"cité\"\n", "", " Texte \"cité\"\n", open + " Texte \"cité\"<br>" + close},
      {"texte", "<p>html</p>", "texte", "<p>html</p>"},
  };
  for (const Case& c : cases) {
    OutgoingMessage message = message_to({{"", "bob@example.org"}});
    message.body_text = c.text;
    message.body_html = c.html;
    const MimeMessage parsed = parse(build(message).raw);
    // Line ends are reduced to LF first, so the comparison does not depend on the CRLFs used in
    // transport. "none" tells a missing part from an empty one.
    EXPECT_EQ(lf(parsed.text_body.value_or("none")), c.plain_part) << c.text << " | " << c.html;
    EXPECT_EQ(lf(parsed.html_body.value_or("none")), c.html_part) << c.text << " | " << c.html;
  }
}

TEST(OutgoingMessage, AttachmentsFollowTheAlternativeWithTheirNamesTypesAndExactBytes) {
  OutgoingMessage message = message_to({{"", "bob@example.org"}});
  // The length is passed because the data starts with a zero byte, where a plain C string would
  // end. The mixed CR and LF bytes would reveal any line-end conversion.
  const std::string binary("\x00\x01\xff\r\n\n\rend", 9);
  const std::string long_name =
      "Procès-verbal de la séance du conseil d'administration, version définitive.pdf";
  // An empty type, one without a slash and one with a blank inside are each written as
  // application/octet-stream. The file itself is kept in all three cases, even when it has no
  // bytes.
  message.attachments = {
      {long_name, "application/pdf", binary},
      {"notes.txt", "text/plain; charset=utf-8", "ligne 1\nligne 2"},
      {"vide.bin", "", ""},
      {"rapport", "pdf", "x"},
      {"photo.png", "image/ png", "y"},
  };
  const BuiltMessage built = build(message);
  EXPECT_EQ(structure(built.raw),
            "multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf,text/plain,"
            "application/octet-stream,application/octet-stream,application/octet-stream]");
  // The charset parameter survives, and the disposition comes directly after the type.
  EXPECT_NE(built.raw.find("Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment"),
            std::string::npos);
  EXPECT_EQ(built.raw.find("Content-ID"), std::string::npos);
  EXPECT_EQ(built.raw.find("inline"), std::string::npos);

  const MimeMessage parsed = parse(built.raw);
  ASSERT_EQ(parsed.attachments.size(), 5u);
  const std::vector<std::string> names = {long_name, "notes.txt", "vide.bin", "rapport", "photo.png"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(parsed.attachments[i].disposition, "attachment");
    EXPECT_EQ(parsed.attachments[i].disposition_filename, names[i]);
    // The text attachment must come back with its bare LF: attachments are compared byte for byte,
    // without the lf() used for bodies.
    EXPECT_EQ(parsed.attachments[i].content, message.attachments[i].bytes) << names[i];
  }
}

TEST(OutgoingMessage, AttachmentsUpToThirtyFiveMebibytesInTotal) {
  OutgoingMessage message = message_to({{"", "bob@example.org"}});
  // The two sizes add up to the limit exactly, limit - 1 plus 1, and that still passes. The sum is
  // taken over the bytes as given, before any transfer encoding makes them longer.
  message.attachments = {
      {"a.bin", "application/octet-stream", std::string(kMaxOutgoingAttachmentBytes - 1, 'a')},
      {"b.bin", "application/octet-stream", "b"}};
  const BuiltMessage built = build(message);
  EXPECT_EQ(parse(built.raw).attachments.at(0).content.size(), kMaxOutgoingAttachmentBytes - 1);

  // One byte more is refused, before the sender is looked at, but after the recipients are counted.
  message.attachments.push_back({"c.bin", "", "c"});
  message.sender.email = "not an address";
  EXPECT_EQ(failure(message), "La taille totale des pieces jointes depasse la limite de 35 Mo.");
  // Cc and Bcc are empty as well, so no recipient remains. The size and the sender are still
  // wrong, which shows that the recipient check comes first.
  message.to.clear();
  EXPECT_EQ(failure(message), "Indiquez au moins un destinataire avant l'envoi.");
}

TEST(OutgoingMessage, AddressRefusalsComeInListOrder) {
  struct Case {
    std::string what;
    OutgoingMessage message;
    std::string error;
  };
  // Sender and recipient are both wrong here, and the sender is the one reported.
  OutgoingMessage bad_sender = message_to({{"", "also bad"}});
  bad_sender.sender.email = " anna@@zerbanix.ch ";
  // A blank address counts as a recipient: the refusal concerns the address and is not the one for
  // a missing recipient.
  OutgoingMessage blank_to = message_to({{"Bob", "   "}});
  OutgoingMessage bad_cc = message_to({{"", "bob@example.org"}});
  // The first Cc entry is valid and the second is not, so the whole list has to be checked before
  // Bcc gets its turn.
  bad_cc.cc = {{"", "dora@example.org"}, {"", "<dora2@example.org>"}};
  bad_cc.bcc = {{"", "bad bcc"}};
  OutgoingMessage bad_bcc = message_to({{"", "bob@example.org"}});
  bad_bcc.bcc = {{"", "hidden@example.org"}, {"", " hidden@ "}};
  const Case cases[] = {
      {"sender", bad_sender, "Adresse e-mail invalide : anna@@zerbanix.ch"},
      {"blank to", blank_to, "Adresse e-mail invalide : "},
      {"cc before bcc", bad_cc, "Adresse e-mail invalide : <dora2@example.org>"},
      {"bcc", bad_bcc, "Adresse e-mail invalide : hidden@"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.message), c.error) << c.what;
}

TEST(OutgoingMessage, ThreadHeadersKeepOnlyWhatIsLeftAfterCleaning) {
  struct Case {
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> written_in_reply_to, written_references;
  };
  // Cleaning trims blanks and line breaks and drops entries that end up empty; a header with
  // nothing left is not written. The form of an id is not checked, so "pas-un-id" and "b@x" pass
  // without angle brackets.
  const Case cases[] = {
      {std::nullopt, {}, std::nullopt, std::nullopt},
      {" \t ", {"", "  "}, std::nullopt, std::nullopt},
      {"pas-un-id", {"", " ", "<a@example.org>"}, "pas-un-id", "<a@example.org>"},
      {"<p@x>\r\n", {" <a@x>\n", "b@x"}, "<p@x>", "<a@x> b@x"},
  };
  for (const Case& c : cases) {
    OutgoingMessage message = message_to({{"", "bob@example.org"}});
    message.in_reply_to = c.in_reply_to;
    message.references = c.references;
    const std::string raw = build(message).raw;
    EXPECT_EQ(header(raw, "In-Reply-To"), c.written_in_reply_to);
    EXPECT_EQ(header(raw, "References"), c.written_references);
  }

  // A long thread is folded onto several lines and unfolds to the ids joined by one space.
  OutgoingMessage long_thread = message_to({{"", "bob@example.org"}});
  std::string joined;
  // An id takes at least 52 characters, so two of them with a blank need 105 and cannot share a
  // line of 78: each id ends up on its own line.
  for (int i = 0; i < 30; ++i) {
    long_thread.references.push_back(fmt::format("<{}-0192a7c4-1111-7abc-8def-0123456789ab@example.org>", i));
    joined += (i > 0 ? " " : "") + long_thread.references.back();
  }
  const std::string raw = build(long_thread).raw;
  EXPECT_EQ(header(raw, "References"), joined);
  EXPECT_FALSE(std::regex_search(raw, std::regex("[^\r\n]{79}")));
}

// "<...@example.org>", `size` characters in all.
std::string message_id_of_size(std::size_t size) {
  // The 14 counts "<" and the 13 characters of "@example.org>". A smaller size would wrap around
  // in the unsigned subtraction.
  return "<" + test::letters(size - 14) + "@example.org>";
}

TEST(OutgoingMessage, AnIdTooLongForALineIsLeftOutOfTheThreadHeadersAndTheOthersKept) {
  const std::string root = "<root@example.org>", parent = "<parent@example.org>";
  const std::string huge = message_id_of_size(1100);
  // "In-Reply-To: " and an id of 985 characters make a line of 998, the longest servers take.
  const std::string longest = message_id_of_size(985), one_more = message_id_of_size(986);
  struct Case {
    const char* what;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> written_in_reply_to, written_references;
  };
  // An id that is too long is left out whole, neither cut nor a reason to refuse the message. When
  // no other id remains, the header goes with it.
  const Case cases[] = {
      {"a long id alone", huge, {huge}, std::nullopt, std::nullopt},
      {"a long id among ordinary ids", huge, {root, huge, parent}, std::nullopt, root + " " + parent},
      {"a long id in the thread only", parent, {huge, root, parent}, parent, root + " " + parent},
      {"ordinary ids", parent, {root, parent}, parent, root + " " + parent},
      {"the longest id a line holds", longest, {root, longest}, longest, root + " " + longest},
      {"one character more", one_more, {root, one_more}, std::nullopt, root},
  };
  for (const Case& c : cases) {
    OutgoingMessage message = message_to({{"", "bob@example.org"}});
    message.in_reply_to = c.in_reply_to;
    message.references = c.references;
    const std::string raw = build(message).raw;
    EXPECT_EQ(header(raw, "In-Reply-To"), c.written_in_reply_to) << c.what;
    EXPECT_EQ(header(raw, "References"), c.written_references) << c.what;
    EXPECT_FALSE(std::regex_search(raw, std::regex("[^\r\n]{999}"))) << c.what;
  }
}

TEST(OutgoingMessageId, TakesTheSendersDomainAsWrittenAndIsNeverRepeated) {
  struct Case {
    std::string email, domain;
  };
  // The domain is what stands between the first @ and the next one, trimmed: "a@b@c" gives "b".
  // Without an @, or with only blanks behind it, a fixed local domain takes its place, so even an
  // unusable address gets an id.
  const Case cases[] = {
      {"anna@Zerbanix.CH", "Zerbanix.CH"},     {" anna@ mail.ch ", "mail.ch"},     {"a@b@c", "b"},
      {"sans-arobase", "zerbanix-mail.local"}, {"anna@  ", "zerbanix-mail.local"},
  };
  for (const Case& c : cases) {
    const std::string id = new_outgoing_message_id(c.email);
    EXPECT_TRUE(id.starts_with('<') && id.ends_with("@" + c.domain + ">")) << id;
    // One for "<", 36 for the UUID, one for "@", then the domain and one for ">".
    EXPECT_EQ(id.size(), 1 + 36 + 1 + c.domain.size() + 1) << id;
  }
  const OutgoingMessage message = message_to({{"", "bob@example.org"}});
  // Both ids come from the same unchanged message, so they differ by the generated part alone.
  EXPECT_NE(build(message).message_id, build(message).message_id);
}

}  // namespace
}  // namespace zx::mail
