/*
 * Turns one framed IMAP response into a typed value by descending through its grammar over a
 * shared lexer. The first character picks the branch: "+" is a continuation, "*" untagged data,
 * anything else a tagged completion; after "*" a number or a keyword picks the reader. The readers
 * take the lexer by reference and advance it, so they must run in the order of the grammar.
 * `ImapResponseParser::next` supplies the frames cut from the received bytes.
 */
#include "mail/imap/imap_response_parser.hpp"

#include <cstdint>
#include <limits>

#include "core/text.hpp"
#include "mail/imap/imap_lexer.hpp"

namespace zx::mail {
namespace {

// Readers fail with a bare text; `parse_imap_response` attaches the input to it.
template <typename T>
using Parsed = std::expected<T, std::string>;

// Ceilings for the lexer's `number`. UIDs, counts and sequence numbers must fit 32 bits, which
// makes the narrowing casts below lossless; sizes and MODSEQ take the full 64.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Case does not matter. None means the word is no status, which `untagged` takes as the sign to
// try the data keywords and `tagged` as an error.
std::optional<ImapStatus> status_of(std::string_view word) {
  const std::string lower = core::ascii_lower(word);
  if (lower == "ok") return ImapStatus::Ok;
  if (lower == "no") return ImapStatus::No;
  if (lower == "bad") return ImapStatus::Bad;
  if (lower == "preauth") return ImapStatus::PreAuth;
  if (lower == "bye") return ImapStatus::Bye;
  return std::nullopt;
}

// ASCII only and free of the locale, so other bytes pass unchanged and keywords compare the same
// everywhere.
std::string upper(std::string_view word) {
  std::string out(word);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// resp-text: an optional "[code]" then the human-readable text. The space before the text is
// optional in practice ("* OK" alone is seen).
Parsed<ImapStatusResponse> status_rest(ImapLexer& lex, std::string tag, ImapStatus status) {
  ImapStatusResponse response{std::move(tag), status, std::nullopt, {}};
  lex.accept_spaces();
  if (lex.accept('[')) {
    // For "[UIDVALIDITY 42] ready" this yields "UIDVALIDITY 42", split at the first blank into
    // name and arguments; "[READ-ONLY]" has no blank, so all of it is the name and the arguments
    // stay empty.
    auto inside = lex.until(']');
    if (!inside) return std::unexpected(inside.error());
    lex.accept(']');
    const std::string_view text(*inside);
    const std::size_t space = text.find(' ');
    response.code =
        ImapResponseCode{upper(text.substr(0, space)),
                         space == std::string_view::npos ? "" : std::string(text.substr(space + 1))};
    lex.accept_spaces();
  }
  response.text = lex.rest_of_line();
  return response;
}

// Blanks just inside the parentheses are tolerated and "()" gives an empty list. The loop has no
// end-of-line check of its own: it relies on `atom` failing when the ")" is missing.
Parsed<std::vector<std::string>> flag_list(ImapLexer& lex) {
  if (auto open = lex.expect('('); !open) return std::unexpected(open.error());
  std::vector<std::string> flags;
  lex.accept_spaces();
  while (!lex.accept(')')) {
    auto flag = lex.atom();
    if (!flag) return std::unexpected(flag.error());
    flags.push_back(std::move(*flag));
    lex.accept_spaces();
  }
  return flags;
}

// Reads as far as it can: a word that is no atom ends the list without an error, and the words
// before it are kept.
std::vector<std::string> words(ImapLexer& lex) {
  std::vector<std::string> out;
  while (lex.accept_spaces() || !lex.at_end_of_line()) {
    auto word = lex.atom(true);
    if (!word) break;
    out.push_back(std::move(*word));
  }
  return out;
}

// For " 2 5 (MODSEQ 917)" the result is the numbers 2 and 5 with modseq 917. Each turn needs a
// blank first, so a bare SEARCH, the answer when nothing matches, gives an empty list.
Parsed<ImapSearch> search_rest(ImapLexer& lex) {
  ImapSearch search;
  while (lex.accept_spaces() && !lex.at_end_of_line()) {
    if (lex.accept('(')) {  // RFC 7162: "(MODSEQ 917162500)"
      auto name = lex.atom();
      if (!name || upper(*name) != "MODSEQ" || !lex.spaces())
        return std::unexpected(std::string("MODSEQ invalide"));
      auto modseq = lex.number(kMax64);
      if (!modseq) return std::unexpected(modseq.error());
      search.modseq = *modseq;
      if (auto close = lex.expect(')'); !close) return std::unexpected(close.error());
      continue;
    }
    auto number = lex.number(kMax32);
    if (!number) return std::unexpected(number.error());
    search.numbers.push_back(static_cast<std::uint32_t>(*number));
  }
  return search;
}

// Reads attributes, delimiter and name in that fixed order, as in "(\Sent) "/" Sent". The
// delimiter goes through `nstring` because NIL, a name without hierarchy, is a legal answer and
// becomes none.
Parsed<ImapListEntry> list_rest(ImapLexer& lex, bool lsub) {
  ImapListEntry entry;
  entry.lsub = lsub;
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  auto attributes = flag_list(lex);
  if (!attributes) return std::unexpected(attributes.error());
  entry.attributes = std::move(*attributes);
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  auto delimiter = lex.nstring();
  if (!delimiter) return std::unexpected(delimiter.error());
  entry.delimiter = std::move(*delimiter);
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  auto name = lex.astring();
  if (!name) return std::unexpected(name.error());
  entry.name = std::move(*name);
  return entry;  // extended data (RFC 5258) after the name is not needed
}

// One personal namespace: "(" prefix SP delimiter *(SP extension) ")"; extensions are skipped.
Parsed<ImapNamespaceEntry> namespace_entry(ImapLexer& lex) {
  if (auto open = lex.expect('('); !open) return std::unexpected(open.error());
  auto prefix = lex.string();
  if (!prefix) return std::unexpected(prefix.error());
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  auto delimiter = lex.nstring();
  if (!delimiter) return std::unexpected(delimiter.error());
  lex.accept_spaces();
  // The end-of-line check comes before `skip_value`, so a missing ")" is reported as an unclosed
  // entry.
  while (!lex.accept(')')) {
    if (lex.at_end_of_line()) return std::unexpected(std::string("espace de noms non termine"));
    if (auto skip = lex.skip_value(); !skip) return std::unexpected(skip.error());
    lex.accept_spaces();
  }
  return ImapNamespaceEntry{std::move(*prefix), std::move(*delimiter)};
}

// NAMESPACE: the personal list (NIL or parenthesised entries); the two lists after it are not needed.
Parsed<ImapNamespace> namespace_rest(ImapLexer& lex) {
  ImapNamespace spaces;
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  // Without "(" the one readable form is NIL: it means no personal namespace and gives an empty
  // list, not an error.
  if (!lex.accept('(')) {
    if (auto nil = lex.atom(); !nil || upper(*nil) != "NIL")
      return std::unexpected(std::string("NAMESPACE invalide"));
    return spaces;
  }
  lex.accept_spaces();
  while (!lex.accept(')')) {
    if (lex.at_end_of_line()) return std::unexpected(std::string("liste NAMESPACE non terminee"));
    auto entry = namespace_entry(lex);
    if (!entry) return std::unexpected(entry.error());
    spaces.personal.push_back(std::move(*entry));
    lex.accept_spaces();
  }
  return spaces;
}

// STATUS: the mailbox, then its "NAME number" pairs; those not read are skipped whatever their shape.
Parsed<ImapMailboxStatus> status_data(ImapLexer& lex) {
  ImapMailboxStatus status;
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  auto mailbox = lex.astring();
  if (!mailbox) return std::unexpected(mailbox.error());
  status.mailbox = std::move(*mailbox);
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  if (auto open = lex.expect('('); !open) return std::unexpected(open.error());
  lex.accept_spaces();
  while (!lex.accept(')')) {
    if (lex.at_end_of_line()) return std::unexpected(std::string("liste STATUS non terminee"));
    auto name = lex.atom();
    if (!name) return std::unexpected(name.error());
    if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
    // Only the value that is kept must be a 32-bit number: in "(MESSAGES 3 UIDNEXT 45)" the 3 is
    // skipped and `uid_next` becomes 45. A list without UIDNEXT leaves it none.
    if (upper(*name) == "UIDNEXT") {
      auto uid_next = lex.number(kMax32);
      if (!uid_next) return std::unexpected(uid_next.error());
      status.uid_next = static_cast<std::uint32_t>(*uid_next);
    } else if (auto skip = lex.skip_value(); !skip) {
      return std::unexpected(skip.error());
    }
    lex.accept_spaces();
  }
  return status;
}

// An item that is not kept must still be read past, or the next one would start in the middle of
// its value.
Parsed<bool> skipped(ImapLexer& lex) {
  if (auto skip = lex.skip_value(); !skip) return std::unexpected(skip.error());
  return true;
}

// One "NAME value" pair of a FETCH response into `fetch`.
Parsed<bool> fetch_item(ImapLexer& lex, ImapFetch& fetch) {
  // The plain atom stops before "]", so "BODY[]" arrives as "BODY[" and the closing bracket is
  // still to be read.
  auto name_or = lex.atom();
  if (!name_or) return std::unexpected(name_or.error());
  const std::size_t bracket = name_or->find('[');
  const std::string name = upper(name_or->substr(0, bracket));
  if (bracket != std::string::npos) {
    // "BODY[]", "BODY[HEADER.FIELDS (DATE)]", "BINARY[1]<0>": the whole message and the header fields
    // asked for are kept.
    auto section = lex.until(']');
    if (!section) return std::unexpected(section.error());
    lex.accept(']');
    // For "BODY[]" the atom is "BODY[": `bracket` is 4, the size 5 and the section empty.
    // "BODY[TEXT]" gives an atom of 9 characters and so is no whole message.
    const bool whole_message = name_or->size() == bracket + 1 && section->empty() && name == "BODY";
    // The atom ends at the section's first space: "BODY[HEADER.FIELDS", then " (MESSAGE-ID)".
    const bool header_fields =
        name == "BODY" && upper(name_or->substr(bracket + 1)) == "HEADER.FIELDS" && section->starts_with(' ');
    bool partial = false;
    if (lex.accept('<')) {
      auto origin = lex.until('>');
      if (!origin) return std::unexpected(origin.error());
      lex.accept('>');
      partial = true;
    }
    if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
    // An origin such as "<0>" rules out the header fields, which are kept only when complete, but
    // not the whole message.
    if (!whole_message && (!header_fields || partial)) return skipped(lex);
    auto body = lex.nstring();
    if (!body) return std::unexpected(body.error());
    if (header_fields) {
      fetch.header_fields = std::move(*body);
      return true;
    }
    // Set even for NIL, so that an item sent as NIL stays apart from one not sent at all.
    fetch.has_body = true;
    fetch.body = std::move(*body);
    return true;
  }
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  if (name == "UID") {
    auto uid = lex.number(kMax32);
    if (!uid) return std::unexpected(uid.error());
    fetch.uid = static_cast<std::uint32_t>(*uid);
  } else if (name == "FLAGS") {
    auto flags = flag_list(lex);
    if (!flags) return std::unexpected(flags.error());
    fetch.flags = std::move(*flags);
  } else if (name == "INTERNALDATE") {
    auto date = lex.string();
    if (!date) return std::unexpected(date.error());
    fetch.internal_date = std::move(*date);
  } else if (name == "RFC822.SIZE") {
    auto size = lex.number(kMax64);
    if (!size) return std::unexpected(size.error());
    fetch.rfc822_size = *size;
  } else if (name == "MODSEQ") {
    // Unlike the other numbers here, this one comes in parentheses: "MODSEQ (917)".
    if (auto open = lex.expect('('); !open) return std::unexpected(open.error());
    auto modseq = lex.number(kMax64);
    if (!modseq) return std::unexpected(modseq.error());
    if (auto close = lex.expect(')'); !close) return std::unexpected(close.error());
    fetch.modseq = *modseq;
  } else if (name == "RFC822") {
    auto body = lex.nstring();
    if (!body) return std::unexpected(body.error());
    fetch.has_body = true;
    fetch.body = std::move(*body);
  } else {
    return skipped(lex);
  }
  return true;
}

// Starts after the FETCH keyword. Items may come in any order; a field whose item is missing stays
// none, and a repeated item overwrites the earlier one.
Parsed<ImapFetch> fetch_rest(ImapLexer& lex, std::uint32_t sequence) {
  ImapFetch fetch;
  fetch.sequence = sequence;
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  if (auto open = lex.expect('('); !open) return std::unexpected(open.error());
  lex.accept_spaces();
  while (!lex.accept(')')) {
    if (lex.at_end_of_line()) return std::unexpected(std::string("liste FETCH non terminee"));
    if (auto item = fetch_item(lex, fetch); !item) return std::unexpected(item.error());
    lex.accept_spaces();
  }
  return fetch;
}

// In "* 12 EXISTS" the number is a count, in "* 12 EXPUNGE" and "* 12 FETCH (...)" a message's
// sequence number. An unknown keyword is kept without its number.
Parsed<ImapResponse> numbered_data(ImapLexer& lex, std::uint32_t number) {
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  auto keyword = lex.atom();
  if (!keyword) return std::unexpected(keyword.error());
  const std::string name = upper(*keyword);
  if (name == "EXISTS") return ImapMailboxCount{ImapMailboxCount::Kind::Exists, number};
  if (name == "RECENT") return ImapMailboxCount{ImapMailboxCount::Kind::Recent, number};
  if (name == "EXPUNGE") return ImapMailboxCount{ImapMailboxCount::Kind::Expunge, number};
  if (name == "FETCH") return fetch_rest(lex, number);
  return ImapOtherData{name};
}

Parsed<ImapResponse> untagged(ImapLexer& lex) {
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  // The number is tried first and the keyword read after it fails, so `number` must not consume a
  // word it cannot read.
  if (auto number = lex.number(kMax32)) return numbered_data(lex, static_cast<std::uint32_t>(*number));
  auto keyword = lex.atom();
  if (!keyword) return std::unexpected(keyword.error());
  if (auto status = status_of(*keyword)) return status_rest(lex, "", *status);
  const std::string name = upper(*keyword);
  if (name == "CAPABILITY") return ImapCapabilities{words(lex)};
  if (name == "FLAGS") {
    if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
    auto flags = flag_list(lex);
    if (!flags) return std::unexpected(flags.error());
    return ImapMailboxFlags{std::move(*flags)};
  }
  if (name == "SEARCH") return search_rest(lex);
  if (name == "LIST" || name == "LSUB") return list_rest(lex, name == "LSUB");
  if (name == "NAMESPACE") {
    // Only a hint of where to make folders: a form this parser does not read (an unquoted prefix, a
    // missing list) is left uninterpreted rather than failing the connection that asked for it.
    if (auto spaces = namespace_rest(lex)) return std::move(*spaces);
  }
  if (name == "STATUS") {
    // Read only when asked for: one this parser cannot read is left uninterpreted, as NAMESPACE is, and
    // the command that asked finds no UIDNEXT in it.
    if (auto status = status_data(lex)) return std::move(*status);
  }
  // Also reached by a NAMESPACE or STATUS that failed halfway. The lexer may then stand anywhere
  // in the line, which does not matter because nothing reads from it afterwards.
  return ImapOtherData{name};
}

// A tagged line completes a command, so only OK, NO and BAD pass; PREAUTH and BYE exist only
// untagged. A word that cannot be read and one that is no status give the same error.
Parsed<ImapResponse> tagged(ImapLexer& lex) {
  auto tag = lex.atom(true);
  if (!tag) return std::unexpected(tag.error());
  if (auto gap = lex.spaces(); !gap) return std::unexpected(gap.error());
  auto word = lex.atom();
  const auto status = word ? status_of(*word) : std::nullopt;
  if (!status || *status == ImapStatus::PreAuth || *status == ImapStatus::Bye)
    return std::unexpected(std::string("reponse d'etat illisible"));
  return status_rest(lex, std::move(*tag), *status);
}

Parsed<ImapResponse> any_response(ImapLexer& lex) {
  if (lex.accept('+')) {
    // Takes one blank at most: a bare "+" gives an empty text, and further blanks stay in it.
    lex.accept(' ');
    return ImapContinuation{lex.rest_of_line()};
  }
  if (lex.accept('*')) return untagged(lex);
  return tagged(lex);
}

}  // namespace

// The result owns its strings, so the viewed bytes may go away afterwards. Whatever follows a
// complete value on the line is not looked at.
std::expected<ImapResponse, ImapParseError> parse_imap_response(std::string_view response) {
  ImapLexer lex(response);
  auto parsed = any_response(lex);
  if (!parsed) return std::unexpected(ImapParseError{parsed.error(), std::string(response)});
  return std::move(*parsed);
}

// An inner none means the framer has no whole response yet. A framing error carries an empty
// `input`, as no response was cut; a parse error carries the response itself.
std::expected<std::optional<ImapResponse>, ImapParseError> ImapResponseParser::next() {
  auto frame = framer_.next();
  if (!frame) return std::unexpected(ImapParseError{frame.error().message, {}});
  if (!*frame) return std::nullopt;
  auto response = parse_imap_response(**frame);
  if (!response) return std::unexpected(response.error());
  return std::optional(std::move(*response));
}

}  // namespace zx::mail
