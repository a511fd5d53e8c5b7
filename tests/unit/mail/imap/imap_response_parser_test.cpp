// The response parser on transcripts of real servers (Dovecot's words, others' spacing).
#include "mail/imap/imap_response_parser.hpp"

#include <gtest/gtest.h>

#include "mail/imap/imap_lexer.hpp"

namespace zx::mail {
namespace {

using Kind = ImapMailboxCount::Kind;

// Feeds server transcripts to the IMAP response parser and compares the typed values that come
// out. parse_imap_response takes one complete response, while ImapResponseParser buffers bytes
// through feed() and hands out finished responses through next(). This helper serves the first
// route: it reports a failure and returns a placeholder so that the test can go on. The table
// covers accepted forms, later tests cover response codes, error texts and nesting, and the last
// ones cover cut, oversized and discarded input.
ImapResponse parsed(std::string_view bytes) {
  auto response = parse_imap_response(bytes);
  EXPECT_TRUE(response) << bytes << " -> " << (response ? "" : response.error().message);
  return response ? *response : ImapResponse(ImapOtherData{"<failed>"});
}

// One transcript and the value it must give; the name identifies the row when a test fails.
struct Case {
  const char* name;
  std::string bytes;
  ImapResponse expected;
};

// GoogleTest finds this overload by argument lookup and prints the short name instead of the raw
// contents of the struct.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class ImapResponseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ImapResponseTable, ParsesToTheExpectedValue) {
  // Compares the whole response, so the right kind with one wrong field still fails.
  EXPECT_TRUE(parsed(GetParam().bytes) == GetParam().expected);
}

ImapFetch fetch_of(std::uint32_t sequence) {
  ImapFetch fetch;
  fetch.sequence = sequence;
  return fetch;
}

// Matches a FETCH that carries every item the table checks at once. The body is 5 + 2 + 5 = 12
// bytes, as its literal announces, and the CRLF inside belongs to the text rather than ending the
// response.
ImapFetch full_fetch() {
  ImapFetch fetch = fetch_of(1);
  fetch.uid = 7;
  fetch.flags = std::vector<std::string>{"\\Seen", "$Forwarded"};
  fetch.internal_date = "13-Dec-2026 10:00:00 +0100";
  fetch.rfc822_size = 12;
  fetch.modseq = 9;
  fetch.has_body = true;
  fetch.body = "Hello\r\nWorld";
  return fetch;
}

// BODY[] NIL counts as an answered body: has_body is set while the text stays empty.
ImapFetch nil_body_fetch() {
  ImapFetch fetch = fetch_of(2);
  fetch.uid = 8;
  fetch.has_body = true;
  return fetch;
}

// Extra spaces after the parenthesis and between items are tolerated, and FLAGS () gives an empty
// list.
ImapFetch spaced_fetch() {
  ImapFetch fetch = fetch_of(3);
  fetch.uid = 9;
  fetch.flags = std::vector<std::string>{};
  return fetch;
}

// Only the UID remains. ENVELOPE and the partial header section are passed over, including the 7
// literal bytes of "Date:" and its CRLF; if the skip miscounted them, the UID 10 that follows
// would be lost.
ImapFetch skipped_items_fetch() {
  ImapFetch fetch = fetch_of(4);
  fetch.uid = 10;
  return fetch;
}

// The requested header block goes to header_fields and does not set has_body. Its 21 bytes are 17
// of text plus two CRLFs, so the blank line is kept.
ImapFetch header_fields_fetch() {
  ImapFetch fetch = fetch_of(5);
  fetch.uid = 11;
  fetch.header_fields = "Message-ID: <a@b>\r\n\r\n";
  return fetch;
}

// Untagged statuses have an empty tag, and names stay in their wire encoding, as in
// "Projets/R&AOk-" (14 bytes, matching its literal). Only personal namespaces are kept, the first
// of the three groups. An unreadable NAMESPACE or STATUS becomes ImapOtherData instead of an
// error, so one odd line does not fail the exchange: UIDNEXT 4294967296 is one more than 32 bits
// can hold and ends that way. In another STATUS row, a HIGHESTMODSEQ at the 64-bit maximum is
// simply skipped and the UIDNEXT after it is still read.
INSTANTIATE_TEST_SUITE_P(
    Transcripts, ImapResponseTable,
    ::testing::Values(
        Case{
            "dovecot_greeting",
            "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN] "
            "Dovecot (Debian) ready.\r\n",
            ImapStatusResponse{"", ImapStatus::Ok,
                               ImapResponseCode{"CAPABILITY",
                                                "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ "
                                                "STARTTLS AUTH=PLAIN"},
                               "Dovecot (Debian) ready."}},
        Case{"auth_notice", "* OK Waiting for authentication process to respond..\r\n",
             ImapStatusResponse{"", ImapStatus::Ok, std::nullopt,
                                "Waiting for authentication process to respond.."}},
        Case{"bye", "* BYE Too many connections\r\n",
             ImapStatusResponse{"", ImapStatus::Bye, std::nullopt, "Too many connections"}},
        Case{"preauth_lower_case", "* preauth ready\r\n",
             ImapStatusResponse{"", ImapStatus::PreAuth, std::nullopt, "ready"}},
        Case{"bare_ok", "* OK\r\n", ImapStatusResponse{"", ImapStatus::Ok, std::nullopt, ""}},
        Case{"tagged_no_with_code", "A0002 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
             ImapStatusResponse{"A0002", ImapStatus::No, ImapResponseCode{"AUTHENTICATIONFAILED", ""},
                                "Authentication failed."}},
        Case{"tagged_ok_select", "A0003 OK [READ-WRITE] Select completed (0.001 + 0.000 secs).\r\n",
             ImapStatusResponse{"A0003", ImapStatus::Ok, ImapResponseCode{"READ-WRITE", ""},
                                "Select completed (0.001 + 0.000 secs)."}},
        Case{"uidvalidity", "* OK [UIDVALIDITY 1765620000] UIDs valid\r\n",
             ImapStatusResponse{"", ImapStatus::Ok, ImapResponseCode{"UIDVALIDITY", "1765620000"},
                                "UIDs valid"}},
        Case{"permanentflags", "* OK [PERMANENTFLAGS (\\Answered \\Seen \\*)] Flags permitted.\r\n",
             ImapStatusResponse{"", ImapStatus::Ok,
                                ImapResponseCode{"PERMANENTFLAGS", "(\\Answered \\Seen \\*)"},
                                "Flags permitted."}},
        Case{"continuation_empty", "+ \r\n", ImapContinuation{""}},
        Case{"continuation_bare", "+\r\n", ImapContinuation{""}},
        Case{"continuation_challenge", "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n",
             ImapContinuation{"eyJzdGF0dXMiOiI0MDEifQ=="}},
        Case{"capability", "* CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS CONDSTORE\r\n",
             ImapCapabilities{{"IMAP4rev1", "IDLE", "MOVE", "UIDPLUS", "CONDSTORE"}}},
        Case{"exists", "* 23 EXISTS\r\n", ImapMailboxCount{Kind::Exists, 23}},
        Case{"recent", "* 0 RECENT\r\n", ImapMailboxCount{Kind::Recent, 0}},
        Case{"expunge", "* 5 EXPUNGE\r\n", ImapMailboxCount{Kind::Expunge, 5}},
        Case{"flags", "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n",
             ImapMailboxFlags{{"\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft"}}},
        Case{"fetch_with_literal",
             "* 1 FETCH (UID 7 FLAGS (\\Seen $Forwarded) INTERNALDATE \"13-Dec-2026 10:00:00 +0100\" "
             "RFC822.SIZE 12 MODSEQ (9) BODY[] {12}\r\nHello\r\nWorld)\r\n",
             full_fetch()},
        Case{"fetch_body_nil", "* 2 FETCH (UID 8 BODY[] NIL)\r\n", nil_body_fetch()},
        Case{"fetch_odd_spacing", "* 3 FETCH ( UID 9  FLAGS ())\r\n", spaced_fetch()},
        Case{"fetch_skips_other_items",
             "* 4 FETCH (ENVELOPE (\"date\" \"subj\" NIL NIL NIL NIL NIL NIL NIL \"<id>\") "
             "BODY[HEADER.FIELDS (DATE FROM)]<0> {7}\r\nDate:\r\n UID 10)\r\n",
             skipped_items_fetch()},
        Case{"fetch_header_fields",
             "* 5 FETCH (UID 11 BODY[HEADER.FIELDS (MESSAGE-ID)] {21}\r\nMessage-ID: <a@b>\r\n\r\n)\r\n",
             header_fields_fetch()},
        Case{"search", "* SEARCH 3 5 7\r\n", ImapSearch{{3, 5, 7}, std::nullopt}},
        Case{"search_trailing_space", "* SEARCH 3 \r\n", ImapSearch{{3}, std::nullopt}},
        Case{"search_empty", "* SEARCH\r\n", ImapSearch{{}, std::nullopt}},
        Case{"search_modseq", "* SEARCH 2 4 (MODSEQ 917162500)\r\n", ImapSearch{{2, 4}, 917162500}},
        Case{"list_special_use", "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n",
             ImapListEntry{false, {"\\HasNoChildren", "\\Sent"}, "/", "Sent"}},
        Case{"list_quoted_name", "* LIST (\\HasNoChildren) \".\" \"Dossiers \\\"clients\\\"\"\r\n",
             ImapListEntry{false, {"\\HasNoChildren"}, ".", "Dossiers \"clients\""}},
        Case{"list_nil_delimiter", "* LIST (\\Noselect) NIL \"\"\r\n",
             ImapListEntry{false, {"\\Noselect"}, std::nullopt, ""}},
        Case{"list_literal_name", "* LIST () \"/\" {14}\r\nProjets/R&AOk-\r\n",
             ImapListEntry{false, {}, "/", "Projets/R&AOk-"}},
        Case{"lsub", "* LSUB () \"/\" INBOX\r\n", ImapListEntry{true, {}, "/", "INBOX"}},
        Case{"namespace_below_inbox", "* NAMESPACE ((\"INBOX.\" \".\")) NIL NIL\r\n",
             ImapNamespace{{{"INBOX.", "."}}}},
        Case{"namespace_extension_and_others",
             "* NAMESPACE ((\"\" \"/\" \"X-PARAM\" (\"a\" \"b\"))(\"Mail/\" NIL)) ((\"~\" \"/\")) NIL\r\n",
             ImapNamespace{{{"", "/"}, {"Mail/", std::nullopt}}}},
        Case{"namespace_none_personal", "* NAMESPACE NIL NIL ((\"Public.\" \".\"))\r\n", ImapNamespace{}},
        Case{"namespace_unquoted_prefix", "* NAMESPACE ((INBOX. .)) NIL NIL\r\n", ImapOtherData{"NAMESPACE"}},
        Case{"namespace_cut_short", "* NAMESPACE ((\"\" \"/\")\r\n", ImapOtherData{"NAMESPACE"}},
        Case{"unknown_with_literal", "* ID (\"name\" {7}\r\nDovecot)\r\n", ImapOtherData{"ID"}},
        Case{"status", "* STATUS blurdybloop (MESSAGES 231 UIDNEXT 44292)\r\n",
             ImapMailboxStatus{"blurdybloop", 44292}},
        Case{"status_quoted_name_other_items",
             "* STATUS \"Dossier \\\"A\\\"\" (HIGHESTMODSEQ 18446744073709551615 UIDNEXT 7 X-ITEM (1 2))\r\n",
             ImapMailboxStatus{"Dossier \"A\"", 7}},
        Case{"status_literal_name", "* STATUS {14}\r\nProjets/R&AOk- (UIDNEXT 3)\r\n",
             ImapMailboxStatus{"Projets/R&AOk-", 3}},
        Case{"status_without_uidnext", "* STATUS INBOX ()\r\n", ImapMailboxStatus{"INBOX", std::nullopt}},
        Case{"status_uidnext_too_big", "* STATUS INBOX (UIDNEXT 4294967296)\r\n", ImapOtherData{"STATUS"}},
        Case{"status_cut_short", "* STATUS INBOX (UIDNEXT 5\r\n", ImapOtherData{"STATUS"}}));

TEST(ImapResponseCodes, AppendUidCopyUidAndNumbers) {
  const auto append =
      std::get<ImapStatusResponse>(parsed("A3 OK [APPENDUID 38505 3955] APPEND completed\r\n"));
  EXPECT_EQ(append_uid_of(*append.code), (ImapAppendUid{38505, 3955}));
  const auto copy =
      std::get<ImapStatusResponse>(parsed("A4 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n"));
  // The UID sets are kept as the server wrote them; 304,319:320 is not expanded into three
  // numbers.
  EXPECT_EQ(copy_uid_of(*copy.code), (ImapCopyUid{38505, "304,319:320", "3956:3958"}));
  // A code of another name gives no value, even though this one also begins with a UIDVALIDITY
  // number.
  EXPECT_FALSE(append_uid_of(*copy.code));
  const auto modseq = std::get<ImapStatusResponse>(parsed("* OK [HIGHESTMODSEQ 18446744073709551615] x\r\n"));
  // The largest unsigned 64-bit value must survive; a signed type would not hold it.
  EXPECT_EQ(code_number(*modseq.code, "HIGHESTMODSEQ"), 18446744073709551615ull);
  EXPECT_FALSE(code_number(*modseq.code, "UIDVALIDITY"));
}

// Unlike NAMESPACE and STATUS in the table, a malformed FETCH or LIST is an error. Offsets count
// from 0: in "* 1 FETCH (UID x)" the x is octet 15. In the overflow case the ten digits occupy
// octets 15 to 24, and the error falls on the last one, where 429496729 followed by 6 passes the
// 32-bit maximum of 4294967295.
TEST(ImapResponseErrors, NameWhatWasWrong) {
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"A1 FOO bar\r\n", "reponse d'etat illisible"},
      {"A1 PREAUTH x\r\n", "reponse d'etat illisible"},
      {"* 1 FETCH (UID x)\r\n", "attendu un nombre a l'octet 15"},
      {"* 1 FETCH (UID 4294967296)\r\n", "attendu un nombre dans les limites a l'octet 24"},
      {"* 1 FETCH (UID 1\r\n", "liste FETCH non terminee"},
      {"* LIST (\\Noselect) \"/\r\n", "attendu la fin d'une chaine entre guillemets a l'octet 22"},
  };
  for (const auto& c : cases) {
    const auto response = parse_imap_response(c.bytes);
    ASSERT_FALSE(response) << c.bytes;
    EXPECT_EQ(response.error().message, c.message) << c.bytes;
    // The error carries the full input, so a log can show what the server sent.
    EXPECT_EQ(response.error().input, c.bytes);
  }
}

// An item nobody asked for is skipped whatever its shape, but not to any depth: a line of a megabyte
// of parentheses must end in an error, not in a stack overflow.
TEST(ImapResponseErrors, DeeplyNestedListsAreRefused) {
  const auto nested = [](std::size_t depth) {
    return "* 1 FETCH (UID 3 X-ITEM " + std::string(depth, '(') + std::string(depth, ')') + ")\r\n";
  };
  // The limit itself is still accepted; one level more is refused.
  EXPECT_TRUE(parse_imap_response(nested(ImapLexer::kMaxListNesting)));
  // The second depth makes a line of a million parentheses, which would exhaust the stack if each
  // level recursed without a bound.
  for (const std::size_t depth : {std::size_t{ImapLexer::kMaxListNesting + 1}, std::size_t{500'000}}) {
    const auto response = parse_imap_response(nested(depth));
    ASSERT_FALSE(response) << depth;
    EXPECT_TRUE(response.error().message.starts_with("attendu une liste moins imbriquee")) << depth;
  }
}

// A conversation with every kind of response, some with literals, cut anywhere.
constexpr std::string_view kTranscript =
    "* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n"
    "* 1 FETCH (UID 7 BODY[] {12}\r\nHello\r\nWorld)\r\n"
    "* LIST () \"/\" {3}\r\nabc\r\n"
    "+ \r\n"
    "A1 OK done\r\n";

// Feeds the transcript in chunks of the given size and collects what comes out. The last chunk may
// be shorter, since substr stops at the end of the text.
std::vector<ImapResponse> parse_in_pieces(std::size_t piece) {
  ImapResponseParser parser;
  std::vector<ImapResponse> out;
  for (std::size_t at = 0; at < kTranscript.size(); at += piece) {
    parser.feed(kTranscript.substr(at, piece));
    // One chunk can complete several responses, so the parser is drained before the next feed;
    // with the whole transcript in a single chunk, all five come from this loop.
    while (true) {
      auto next = parser.next();
      EXPECT_TRUE(next);
      // Tests the error before looking inside: a failed result holds no optional to read. Leaving
      // on either case also keeps an error from looping forever.
      if (!next || !*next) break;
      out.push_back(std::move(**next));
    }
  }
  return out;
}

TEST(ImapResponseParserTest, AnswersTheSameResponsesHoweverTheBytesArrive) {
  const auto whole = parse_in_pieces(kTranscript.size());
  // Fixes the count first; otherwise runs that all returned nothing would compare equal below.
  ASSERT_EQ(whole.size(), 5u);
  // Pieces of one byte split each CRLF, each literal announcement and each literal, so parser
  // state has to carry over between feeds.
  for (std::size_t piece : {1u, 2u, 3u, 7u, 13u}) EXPECT_TRUE(parse_in_pieces(piece) == whole) << piece;
}

TEST(ImapResponseParserTest, NeedsMoreUntilTheLiteralIsComplete) {
  ImapResponseParser parser;
  parser.feed("* 1 FETCH (BODY[] {10}\r\n12345");
  // An incomplete literal is not an error: next() succeeds with an empty optional, and the 5 bytes
  // already received stay buffered until the other 5 arrive.
  EXPECT_FALSE(*parser.next());
  parser.feed("67890)\r\n");
  const auto next = parser.next();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(std::get<ImapFetch>(**next).body, "1234567890");
}

TEST(ImapResponseParserTest, RefusesAnOversizedLiteralOrLineBeforeReadingIt) {
  ImapResponseParser literal;
  // Announces one byte more than the 64 MiB limit and sends none of the content, so the refusal
  // must come from the number alone.
  literal.feed("* 1 FETCH (BODY[] {67108865}\r\n");
  const auto big = literal.next();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "litteral de 67108865 octets au-dela de la limite de 67108864 octets");

  ImapResponseParser line;
  // The line has no CRLF and, with its 5-byte prefix, already exceeds the limit. Without this
  // check the parser would go on buffering while waiting for the end.
  line.feed("* OK " + std::string(kImapMaxLine, 'x'));
  const auto long_line = line.next();
  ASSERT_FALSE(long_line);
  EXPECT_EQ(long_line.error().message, "ligne de reponse de plus de 1048576 octets");
}

TEST(ImapResponseParserTest, DiscardForgetsBufferedBytes) {
  ImapResponseParser parser;
  parser.feed("A1 OK Begin TLS now\r\n* OK injected\r\n");
  // Takes only the first response; the second is complete but still in the buffer.
  ASSERT_TRUE(*parser.next());
  // Models the switch to TLS: bytes that arrived in the clear behind the OK must not be read later
  // as if they had come through the encrypted connection.
  parser.discard();
  EXPECT_FALSE(*parser.next());
}

}  // namespace
}  // namespace zx::mail
