// The headers of outgoing mail as readers have been receiving them, byte for byte: names and subjects
// in every script, quoted names, long recipient lists, replies and attachments named in Chinese. A
// change of the encoder or of its folding shows here before a reader sees it. Only what changes from
// one message to the next (its id, its date, its boundary) is masked.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "mail/outbox/outgoing_message.hpp"

namespace zx::mail {
namespace {

// 38 code points of three UTF-8 bytes each, 114 bytes in all. Base64 turns each character into
// exactly four letters, which makes the folding easy to count: 15 characters give 60 letters, and
// 12 more for the encoded-word wrapping make 72.
const std::string kCjk38 = "北京市朝阳区建国门外大街一号国际贸易中心写字楼二座三十八层市场部王小明李华丽";

std::string cjk_200() {
  std::string text;
  // Six copies give 228 code points, enough to cut 200 from: five whole copies and the first ten
  // characters of a sixth, 600 bytes in UTF-8.
  for (int i = 0; i < 6; ++i) text += kCjk38;
  // Builds a string of its own, so that nothing returned refers to the local text.
  return std::string(core::truncate_code_points(text, 200));
}

std::vector<AddressEntry> fifty_named_recipients() {
  // One of each kind the encoder treats differently: plain ASCII, accents, Chinese, Arabic, a
  // hyphen and an apostrophe that need no quotes, and a comma that does.
  const char* first[] = {"Anna",    "Jörg",  "Zoë",  "李",           "Jean-Luc",
                         "O'Brien", "Marie", "محمد", "Dupont, Jean", "Noé"};
  std::vector<AddressEntry> out;
  for (int i = 0; i < 50; ++i)
    out.push_back({fmt::format("{} Nom{}", first[i % 10], i), fmt::format("r{}@exemple.ch", i)});
  return out;
}

std::vector<std::string> thread_ids(int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i)
    ids.push_back(fmt::format("<{}-0192a7c4-1111-7abc-8def-0123456789ab@example.org>", i));
  return ids;
}

// Puts one text in three places that follow different rules. As a display name it is quoted when
// it holds a comma or a quote, and encoded as a whole when it holds an accent; as a subject it is
// never quoted, and plain words at its ends stay readable. The header names also differ in length,
// so the same text folds at different points in From, To and Subject.
OutgoingMessage named(const std::string& text) {
  OutgoingMessage message;
  message.sender = {text, "anna@zerbanix.ch"};
  // The second, plain recipient shows how the list goes on after a long or encoded name, including
  // a fold between a name and its address.
  message.to = {{text, "destinataire@example.org"}, {"Bob", "bob@example.org"}};
  message.subject = text;
  // With only a plain text body set, the expected type is still multipart/alternative; attachments
  // turn it into multipart/mixed.
  message.body_text = "Salut";
  return message;
}

OutgoingMessage reply() {
  OutgoingMessage message = named("Anna Muster");
  message.to = {{"Jörg Müller", "joerg@example.org"}};
  // Encoded and plain words alternate here. The accented word and the dash that follows it share
  // one encoded word with the space between them, because readers drop white space between two
  // neighbouring encoded words.
  message.subject = "Re: Réunion du comité — ordre du jour";
  message.in_reply_to = "<parent-0192a7c4@example.org>";
  // Both ids fit on one line: 12 characters for the header name, 27 and 29 for the ids and a space
  // make 69.
  message.references = {"<root-0192a7c4@example.org>", "<parent-0192a7c4@example.org>"};
  return message;
}

OutgoingMessage reply_to_all() {
  OutgoingMessage message = named("Anna Muster");
  // An entry with an empty name is written as the bare address, without angle brackets; To and Cc
  // each have one.
  message.to = {{"Jörg Müller", "joerg@example.org"}, {"", "bob@example.org"}};
  message.cc = {{"Dupont, Jean", "jean@example.org"}, {"李小龙", "li@example.cn"}, {"", "carol@example.org"}};
  // The prefix stays plain and takes room from the first encoded word, which holds 13 characters
  // here against 14 in the subject without it.
  message.subject = "Re: " + kCjk38;
  // Repeats the last of the ids made below, number 29 of 0 to 29, as a reply names its parent at
  // the end of the thread. The two must change together.
  message.in_reply_to = "<29-0192a7c4-1111-7abc-8def-0123456789ab@example.org>";
  message.references = thread_ids(30);
  return message;
}

OutgoingMessage attachments_named_in_chinese() {
  OutgoingMessage message = named("Anna Muster");
  message.subject = "Pièces jointes";
  // The short name fits in a single filename* parameter, so it shows the form without numbered
  // parts.
  message.attachments = {{"报告.pdf", "application/pdf", "x"},
                         {kCjk38 + ".docx", "application/octet-stream", "y"},
                         {"Procès-verbal.txt", "text/plain", "z"}};
  return message;
}

// The top-level header block, then each attachment's, CRLF written as LF.
std::string written_headers(const std::string& raw) {
  // Adding 2 keeps the CRLF that ends the last header and leaves out the one of the blank line. In
  // "A: 1\r\n\r\nbody" the match is at 4, so the first 6 characters are kept.
  std::string out = raw.substr(0, raw.find("\r\n\r\n") + 2);
  // Without attachments the loop does not run, so the headers of the text parts are not compared.
  // Searching on from at + 1 moves past the match just handled.
  for (std::size_t at = raw.find("Content-Disposition: attachment"); at != std::string::npos;
       at = raw.find("Content-Disposition: attachment", at + 1)) {
    // Goes back from the disposition to the delimiter line that opens the part, then forward past
    // the end of that line, so that headers written before Content-Disposition are included.
    const std::size_t start = raw.find("\r\n", raw.rfind("\n--", at) + 1) + 2;
    // A bare "--" takes the place of the delimiter line, which holds the changing boundary. The
    // search for the blank line starts at the disposition, so it finds the end of this part's
    // headers and not of an earlier one.
    out += "--\r\n" + raw.substr(start, raw.find("\r\n\r\n", at) + 2 - start);
  }
  // Only the value between the brackets is replaced, and the pattern cannot run past the end of a
  // line. In-Reply-To and References do not match it, so their ids are compared in full.
  out = std::regex_replace(out, std::regex("Message-ID: <[^>\r\n]*>"), "Message-ID: <ID>");
  out = std::regex_replace(out, std::regex("Date: [^\r\n]*"), "Date: DATE");
  out = std::regex_replace(out, std::regex("boundary=\"[^\"]*\""), "boundary=\"B\"");
  // The expected texts are raw literals with plain line feeds, so the line ends are brought to the
  // same form for the comparison.
  return std::regex_replace(out, std::regex("\r\n"), "\n");
}

struct Golden {
  // Names the case in a failure message, since several share the same addresses and differ only in
  // the encoded text.
  const char* what;
  OutgoingMessage message;
  // Starts right after the opening parenthesis and ends with a line feed, matching the CRLF kept
  // after the last header. Being a raw literal, it shows quotes and backslashes exactly as they
  // are sent, and the leading space or tab of a folded line counts.
  const char* headers;
};

// User-Agent is not masked, so another version number there changes every expected text. Header
// order is compared as well, as each block is matched as one string.
TEST(OutgoingHeaderGolden, EveryOrdinaryMessageIsWrittenAsBefore) {
  // Lines fill up to 78 characters and no character is split between encoded words. In the first
  // case "From: " and a 72-character word make exactly 78; "Subject: " is three longer, so its
  // first word holds 14 characters instead of 15. The combining accents of the NFD case must come
  // out as they went in, not composed. The lookalike is plain ASCII but has to be encoded, or a
  // reader would decode it and show "pas un mot".
  const Golden cases[] = {
      {"CJK 38", named(kCjk38),
       R"golden(From: =?UTF-8?B?5YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu9?=
 =?UTF-8?B?6ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC5biC?=
 =?UTF-8?B?5Zy66YOo546L5bCP5piO5p2O5Y2O5Li9?= <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: =?UTF-8?B?5YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+3?=
 =?UTF-8?B?5Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC?=
 =?UTF-8?B?5biC5Zy66YOo546L5bCP5piO5p2O5Y2O5Li9?=
To: =?UTF-8?B?5YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu9?=
 =?UTF-8?B?6ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC5biC?=
 =?UTF-8?B?5Zy66YOo546L5bCP5piO5p2O5Y2O5Li9?= <destinataire@example.org>, Bob
 <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"CJK 200", named(cjk_200()),
       R"golden(From: =?UTF-8?B?5YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu9?=
 =?UTF-8?B?6ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC5biC?=
 =?UTF-8?B?5Zy66YOo546L5bCP5piO5p2O5Y2O5Li95YyX5Lqs5biC5pyd6Ziz5Yy65bu6?=
 =?UTF-8?B?5Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X?=
 =?UTF-8?B?5qW85LqM5bqn5LiJ5Y2B5YWr5bGC5biC5Zy66YOo546L5bCP5piO5p2O5Y2O?=
 =?UTF-8?B?5Li95YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+3?=
 =?UTF-8?B?5Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC?=
 =?UTF-8?B?5biC5Zy66YOo546L5bCP5piO5p2O5Y2O5Li95YyX5Lqs5biC5pyd6Ziz5Yy6?=
 =?UTF-8?B?5bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu96ZmF6LS45piT5Lit5b+D5YaZ?=
 =?UTF-8?B?5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC5biC5Zy66YOo546L5bCP5piO5p2O?=
 =?UTF-8?B?5Y2O5Li95YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA?=
 =?UTF-8?B?5Y+35Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr?=
 =?UTF-8?B?5bGC5biC5Zy66YOo546L5bCP5piO5p2O5Y2O5Li95YyX5Lqs5biC5pyd6Ziz?=
 =?UTF-8?B?5Yy65bu65Zu96Zeo5aSW?= <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: =?UTF-8?B?5YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+3?=
 =?UTF-8?B?5Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC?=
 =?UTF-8?B?5biC5Zy66YOo546L5bCP5piO5p2O5Y2O5Li95YyX5Lqs5biC5pyd6Ziz5Yy6?=
 =?UTF-8?B?5bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu96ZmF6LS45piT5Lit5b+D5YaZ?=
 =?UTF-8?B?5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC5biC5Zy66YOo546L5bCP5piO5p2O?=
 =?UTF-8?B?5Y2O5Li95YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA?=
 =?UTF-8?B?5Y+35Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr?=
 =?UTF-8?B?5bGC5biC5Zy66YOo546L5bCP5piO5p2O5Y2O5Li95YyX5Lqs5biC5pyd6Ziz?=
 =?UTF-8?B?5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu96ZmF6LS45piT5Lit5b+D?=
 =?UTF-8?B?5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC5biC5Zy66YOo546L5bCP5piO?=
 =?UTF-8?B?5p2O5Y2O5Li95YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX?=
 =?UTF-8?B?5LiA5Y+35Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B?=
 =?UTF-8?B?5YWr5bGC5biC5Zy66YOo546L5bCP5piO5p2O5Y2O5Li95YyX5Lqs5biC5pyd?=
 =?UTF-8?B?6Ziz5Yy65bu65Zu96Zeo5aSW?=
To: =?UTF-8?B?5YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu9?=
 =?UTF-8?B?6ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC5biC?=
 =?UTF-8?B?5Zy66YOo546L5bCP5piO5p2O5Y2O5Li95YyX5Lqs5biC5pyd6Ziz5Yy65bu6?=
 =?UTF-8?B?5Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X?=
 =?UTF-8?B?5qW85LqM5bqn5LiJ5Y2B5YWr5bGC5biC5Zy66YOo546L5bCP5piO5p2O5Y2O?=
 =?UTF-8?B?5Li95YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+3?=
 =?UTF-8?B?5Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC?=
 =?UTF-8?B?5biC5Zy66YOo546L5bCP5piO5p2O5Y2O5Li95YyX5Lqs5biC5pyd6Ziz5Yy6?=
 =?UTF-8?B?5bu65Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu96ZmF6LS45piT5Lit5b+D5YaZ?=
 =?UTF-8?B?5a2X5qW85LqM5bqn5LiJ5Y2B5YWr5bGC5biC5Zy66YOo546L5bCP5piO5p2O?=
 =?UTF-8?B?5Y2O5Li95YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA?=
 =?UTF-8?B?5Y+35Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr?=
 =?UTF-8?B?5bGC5biC5Zy66YOo546L5bCP5piO5p2O5Y2O5Li95YyX5Lqs5biC5pyd6Ziz?=
 =?UTF-8?B?5Yy65bu65Zu96Zeo5aSW?= <destinataire@example.org>, Bob
 <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"Arabic", named("اجتماع فريق المشروع يوم الاثنين القادم في الساعة العاشرة صباحا"),
       R"golden(From: =?UTF-8?B?2KfYrNiq2YXYp9i5INmB2LHZitmCINin2YTZhdi02LHZiNi5INmK?=
 =?UTF-8?B?2YjZhSDYp9mE2KfYq9mG2YrZhiDYp9mE2YLYp9iv2YUg2YHZiiDYp9mE?=
 =?UTF-8?B?2LPYp9i52Kkg2KfZhNi52KfYtNix2Kkg2LXYqNin2K3Ypw==?=
 <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: =?UTF-8?B?2KfYrNiq2YXYp9i5INmB2LHZitmCINin2YTZhdi02LHZiNi5INmK?=
 =?UTF-8?B?2YjZhSDYp9mE2KfYq9mG2YrZhiDYp9mE2YLYp9iv2YUg2YHZiiDYp9mE?=
 =?UTF-8?B?2LPYp9i52Kkg2KfZhNi52KfYtNix2Kkg2LXYqNin2K3Ypw==?=
To: =?UTF-8?B?2KfYrNiq2YXYp9i5INmB2LHZitmCINin2YTZhdi02LHZiNi5INmK?=
 =?UTF-8?B?2YjZhSDYp9mE2KfYq9mG2YrZhiDYp9mE2YLYp9iv2YUg2YHZiiDYp9mE?=
 =?UTF-8?B?2LPYp9i52Kkg2KfZhNi52KfYtNix2Kkg2LXYqNin2K3Ypw==?=
 <destinataire@example.org>, Bob <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"Hebrew", named("פגישת צוות הפרויקט ביום שני הבא בשעה עשר בבוקר"),
       R"golden(From: =?UTF-8?B?16TXkteZ16nXqiDXpteV15XXqiDXlNek16jXldeZ16fXmCDXkdeZ?=
 =?UTF-8?B?15XXnSDXqdeg15kg15TXkdeQINeR16nXoteUINei16nXqCDXkdeR15XXp9eo?=
 <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: =?UTF-8?B?16TXkteZ16nXqiDXpteV15XXqiDXlNek16jXldeZ16fXmCDXkdeZ?=
 =?UTF-8?B?15XXnSDXqdeg15kg15TXkdeQINeR16nXoteUINei16nXqCDXkdeR15XXp9eo?=
To: =?UTF-8?B?16TXkteZ16nXqiDXpteV15XXqiDXlNek16jXldeZ16fXmCDXkdeZ?=
 =?UTF-8?B?15XXnSDXqdeg15kg15TXkdeQINeR16nXoteUINei16nXqCDXkdeR15XXp9eo?=
 <destinataire@example.org>, Bob <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"emoji", named("Léa 🎉🎂 👩‍💻 🇨🇭 fête"),
       R"golden(From: =?UTF-8?B?TMOpYSDwn46J8J+OgiDwn5Gp4oCN8J+SuyDwn4eo8J+HrSBmw6p0ZQ==?=
 <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: =?UTF-8?B?TMOpYSDwn46J8J+OgiDwn5Gp4oCN8J+SuyDwn4eo8J+HrSBmw6p0ZQ==?=
To: =?UTF-8?B?TMOpYSDwn46J8J+OgiDwn5Gp4oCN8J+SuyDwn4eo8J+HrSBmw6p0ZQ==?=
 <destinataire@example.org>, Bob <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"NFD", named("Re\u0301union a\u0300 Zu\u0308rich, e\u0301te\u0301 2026"),
       R"golden(From: =?UTF-8?B?UmXMgXVuaW9uIGHMgCBadcyIcmljaCwgZcyBdGXMgSAyMDI2?=
 <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: =?UTF-8?B?UmXMgXVuaW9uIGHMgCBadcyIcmljaCwgZcyBdGXMgQ==?= 2026
To: =?UTF-8?B?UmXMgXVuaW9uIGHMgCBadcyIcmljaCwgZcyBdGXMgSAyMDI2?=
 <destinataire@example.org>, Bob <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"comma", named("Dupont, Jean"), R"golden(From: "Dupont, Jean" <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: Dupont, Jean
To: "Dupont, Jean" <destinataire@example.org>, Bob <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"quotes and backslashes", named("Jean \"JD\" Dupont \\ fils"),
       R"golden(From: "Jean \"JD\" Dupont \\ fils" <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: Jean "JD" Dupont \ fils
To: "Jean \"JD\" Dupont \\ fils" <destinataire@example.org>, Bob
 <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"long names of atoms and accents",
       named("Maximilian Alexander Friedrich von Hohenzollern-Sigmaringen, der Jüngere aus Württemberg"),
       R"golden(From: =?UTF-8?Q?Maximilian_Alexander_Friedrich_von_Hohenzollern-Sigmaringen?=
 =?UTF-8?Q?=2C_der_J=C3=BCngere_aus_W=C3=BCrttemberg?= <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: Maximilian Alexander Friedrich von Hohenzollern-Sigmaringen, der
 =?UTF-8?Q?J=C3=BCngere?= aus =?UTF-8?Q?W=C3=BCrttemberg?=
To: =?UTF-8?Q?Maximilian_Alexander_Friedrich_von_Hohenzollern-Sigmaringen=2C?=
 =?UTF-8?Q?_der_J=C3=BCngere_aus_W=C3=BCrttemberg?=
 <destinataire@example.org>, Bob <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"long quoted name",
       named("Bartholomew Montgomery Featherstonehaugh-Cholmondeley, Esquire of Little Snoring"),
       R"golden(From: "Bartholomew Montgomery Featherstonehaugh-Cholmondeley, Esquire of
 Little Snoring" <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: Bartholomew Montgomery Featherstonehaugh-Cholmondeley, Esquire of
 Little Snoring
To: "Bartholomew Montgomery Featherstonehaugh-Cholmondeley, Esquire of Little
 Snoring" <destinataire@example.org>, Bob <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"mixed scripts", named("René 李小龙 Zoë 北京市朝阳区建国门外大街一号国际贸易中心 (Zürich)"),
       R"golden(From: =?UTF-8?B?UmVuw6kg5p2O5bCP6b6ZIFpvw6sg5YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu9?=
 =?UTF-8?B?6Zeo5aSW5aSn6KGX5LiA5Y+35Zu96ZmF6LS45piT5Lit5b+DIChaw7xyaWNo?=
 =?UTF-8?Q?=29?= <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: =?UTF-8?B?UmVuw6kg5p2O5bCP6b6ZIFpvw6sg5YyX5Lqs5biC5pyd6Ziz5Yy65bu6?=
 =?UTF-8?B?5Zu96Zeo5aSW5aSn6KGX5LiA5Y+35Zu96ZmF6LS45piT5Lit5b+DIChaw7xy?=
 =?UTF-8?Q?ich=29?=
To: =?UTF-8?B?UmVuw6kg5p2O5bCP6b6ZIFpvw6sg5YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu9?=
 =?UTF-8?B?6Zeo5aSW5aSn6KGX5LiA5Y+35Zu96ZmF6LS45piT5Lit5b+DIChaw7xyaWNo?=
 =?UTF-8?Q?=29?= <destinataire@example.org>, Bob <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"encoded-word lookalike", named("=?utf-8?q?pas_un_mot?="),
       R"golden(From: =?UTF-8?B?PT91dGYtOD9xP3Bhc191bl9tb3Q/PQ==?= <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: =?UTF-8?B?PT91dGYtOD9xP3Bhc191bl9tb3Q/PQ==?=
To: =?UTF-8?B?PT91dGYtOD9xP3Bhc191bl9tb3Q/PQ==?= <destinataire@example.org>,
 Bob <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"50 named recipients",
       [] {
         OutgoingMessage message = named("Anna Muster");
         // Replaces both recipients, while sender and subject stay plain, so all encoding and
         // folding in this case comes from the list. A name may be split at a line end: the one
         // numbered 22 leaves its first letter on one line in Q and continues on the next in B. A
         // quoted name may also fold at one of its own spaces, as number 38 does.
         message.to = fifty_named_recipients();
         return message;
       }(),
       R"golden(From: Anna Muster <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: Anna Muster
To: Anna Nom0 <r0@exemple.ch>, =?UTF-8?Q?J=C3=B6rg_Nom1?= <r1@exemple.ch>,
 =?UTF-8?B?Wm/DqyBOb20y?= <r2@exemple.ch>, =?UTF-8?B?5p2OIE5vbTM=?=
 <r3@exemple.ch>, Jean-Luc Nom4 <r4@exemple.ch>, O'Brien Nom5 <r5@exemple.ch>,
 Marie Nom6 <r6@exemple.ch>, =?UTF-8?B?2YXYrdmF2K8gTm9tNw==?= <r7@exemple.ch>,
 "Dupont, Jean Nom8" <r8@exemple.ch>, =?UTF-8?B?Tm/DqSBOb205?=
 <r9@exemple.ch>, Anna Nom10 <r10@exemple.ch>, =?UTF-8?Q?J=C3=B6rg_Nom11?=
 <r11@exemple.ch>, =?UTF-8?Q?Zo=C3=AB_Nom12?= <r12@exemple.ch>,
 =?UTF-8?B?5p2OIE5vbTEz?= <r13@exemple.ch>, Jean-Luc Nom14 <r14@exemple.ch>,
 O'Brien Nom15 <r15@exemple.ch>, Marie Nom16 <r16@exemple.ch>,
 =?UTF-8?B?2YXYrdmF2K8gTm9tMTc=?= <r17@exemple.ch>, "Dupont, Jean Nom18"
 <r18@exemple.ch>, =?UTF-8?Q?No=C3=A9_Nom19?= <r19@exemple.ch>, Anna Nom20
 <r20@exemple.ch>, =?UTF-8?Q?J=C3=B6rg_Nom21?= <r21@exemple.ch>, =?UTF-8?Q?Z?=
 =?UTF-8?B?b8OrIE5vbTIy?= <r22@exemple.ch>, =?UTF-8?B?5p2OIE5vbTIz?=
 <r23@exemple.ch>, Jean-Luc Nom24 <r24@exemple.ch>, O'Brien Nom25
 <r25@exemple.ch>, Marie Nom26 <r26@exemple.ch>, =?UTF-8?B?2YXYrdmF2K8gTm9t?=
 =?UTF-8?Q?27?= <r27@exemple.ch>, "Dupont, Jean Nom28" <r28@exemple.ch>,
 =?UTF-8?Q?No=C3=A9_Nom29?= <r29@exemple.ch>, Anna Nom30 <r30@exemple.ch>,
 =?UTF-8?Q?J=C3=B6rg_Nom31?= <r31@exemple.ch>, =?UTF-8?Q?Zo=C3=AB_Nom32?=
 <r32@exemple.ch>, =?UTF-8?B?5p2OIE5vbTMz?= <r33@exemple.ch>, Jean-Luc Nom34
 <r34@exemple.ch>, O'Brien Nom35 <r35@exemple.ch>, Marie Nom36
 <r36@exemple.ch>, =?UTF-8?B?2YXYrdmF2K8gTm9tMzc=?= <r37@exemple.ch>, "Dupont,
 Jean Nom38" <r38@exemple.ch>, =?UTF-8?Q?No=C3=A9_Nom39?= <r39@exemple.ch>,
 Anna Nom40 <r40@exemple.ch>, =?UTF-8?Q?J=C3=B6rg_Nom41?= <r41@exemple.ch>,
 =?UTF-8?Q?Zo=C3=AB_Nom42?= <r42@exemple.ch>, =?UTF-8?B?5p2OIE5vbTQz?=
 <r43@exemple.ch>, Jean-Luc Nom44 <r44@exemple.ch>, O'Brien Nom45
 <r45@exemple.ch>, Marie Nom46 <r46@exemple.ch>, =?UTF-8?B?2YXYrdmF2K8gTm9t?=
 =?UTF-8?Q?47?= <r47@exemple.ch>, "Dupont, Jean Nom48" <r48@exemple.ch>,
 =?UTF-8?Q?No=C3=A9_Nom49?= <r49@exemple.ch>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"reply", reply(), R"golden(From: Anna Muster <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: Re: =?UTF-8?Q?R=C3=A9union?= du =?UTF-8?B?Y29taXTDqSDigJQ=?= ordre du
 jour
To: =?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <joerg@example.org>
In-Reply-To: <parent-0192a7c4@example.org>
References: <root-0192a7c4@example.org> <parent-0192a7c4@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"reply to all", reply_to_all(), R"golden(From: Anna Muster <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: Re: =?UTF-8?B?5YyX5Lqs5biC5pyd6Ziz5Yy65bu65Zu96Zeo5aSW5aSn6KGX5LiA?=
 =?UTF-8?B?5Y+35Zu96ZmF6LS45piT5Lit5b+D5YaZ5a2X5qW85LqM5bqn5LiJ5Y2B5YWr?=
 =?UTF-8?B?5bGC5biC5Zy66YOo546L5bCP5piO5p2O5Y2O5Li9?=
To: =?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <joerg@example.org>, bob@example.org
Cc: "Dupont, Jean" <jean@example.org>, =?UTF-8?B?5p2O5bCP6b6Z?=
 <li@example.cn>, carol@example.org
In-Reply-To: <29-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
References: <0-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <1-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <2-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <3-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <4-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <5-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <6-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <7-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <8-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <9-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <10-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <11-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <12-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <13-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <14-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <15-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <16-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <17-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <18-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <19-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <20-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <21-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <22-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <23-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <24-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <25-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <26-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <27-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <28-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
 <29-0192a7c4-1111-7abc-8def-0123456789ab@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/alternative; boundary="B"
)golden"},
      {"attachments named in Chinese", attachments_named_in_chinese(),
       R"golden(From: Anna Muster <anna@zerbanix.ch>
Message-ID: <ID>
User-Agent: ZerbanixMail/2.0.1
Subject: =?UTF-8?Q?Pi=C3=A8ces?= jointes
To: Anna Muster <destinataire@example.org>, Bob <bob@example.org>
MIME-Version: 1.0
Date: DATE
Content-Type: multipart/mixed; boundary="B"
--
Content-Type: application/pdf
Content-Disposition: attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf
Content-Transfer-Encoding: base64
--
Content-Type: application/octet-stream
Content-Disposition: attachment;
	filename*0*=UTF-8''%E5%8C%97%E4%BA%AC%E5%B8%82%E6%9C%9D%E9%98%B3%E5%8C%BA%E5;
	filename*1*=%BB%BA%E5%9B%BD%E9%97%A8%E5%A4%96%E5%A4%A7%E8%A1%97%E4%B8%80%E5;
	filename*2*=%8F%B7%E5%9B%BD%E9%99%85%E8%B4%B8%E6%98%93%E4%B8%AD%E5%BF%83%E5;
	filename*3*=%86%99%E5%AD%97%E6%A5%BC%E4%BA%8C%E5%BA%A7%E4%B8%89%E5%8D%81%E5;
	filename*4*=%85%AB%E5%B1%82%E5%B8%82%E5%9C%BA%E9%83%A8%E7%8E%8B%E5%B0%8F%E6;
	filename*5*=%98%8E%E6%9D%8E%E5%8D%8E%E4%B8%BD.docx
Content-Transfer-Encoding: base64
--
Content-Type: text/plain
Content-Disposition: attachment; filename*=UTF-8''Proc%C3%A8s-verbal.txt
Content-Transfer-Encoding: base64
)golden"},
  };
  for (const Golden& c : cases) {
    const auto built = build_outgoing_message(c.message);
    // Has to be an ASSERT because the next line reads the result. A message that cannot be built
    // ends the test there, and the cases after it are not run.
    ASSERT_TRUE(built) << c.what << ": " << built.error();
    // An EXPECT lets the remaining cases run, so one change to the folding shows all the headers
    // it touches at once. The comparison is by content, as the left side is a std::string.
    EXPECT_EQ(written_headers(built->raw), c.headers) << c.what;
  }
}

}  // namespace
}  // namespace zx::mail
