#include "mail/outbox/outgoing_header.hpp"

#include <algorithm>
#include <span>

#include "core/base64.hpp"
#include "core/text.hpp"

namespace zx::mail {
namespace {

constexpr std::size_t kLineWidth = 78;
constexpr std::size_t kMaxEncodedWord = 75;
constexpr std::string_view kBlanks = " \t";
// "=?UTF-8?Q?" (or B) and "?=" around the encoded text.
constexpr std::size_t kWordFrame = 12;

// Blanks, where a line may break, then text that may not.
struct Piece {
  std::string_view blank, text;
};

std::vector<Piece> split_at_blanks(std::string_view value) {
  std::vector<Piece> pieces;
  for (std::size_t pos = 0; pos < value.size();) {
    const std::size_t text_start = std::min(value.find_first_not_of(kBlanks, pos), value.size());
    const std::size_t text_end = std::min(value.find_first_of(kBlanks, text_start), value.size());
    pieces.push_back({value.substr(pos, text_start - pos), value.substr(text_start, text_end - text_start)});
    pos = text_end;
  }
  return pieces;
}

class HeaderLines {
 public:
  explicit HeaderLines(std::string_view name) : out_(" "), column_(name.size() + 2) {}

  // Columns left on the current line for text written after `blank`.
  std::size_t room(std::string_view blank) const {
    const std::size_t used = column_ + blank.size();
    return used < kLineWidth ? kLineWidth - used : 0;
  }

  // Never breaks before the value's first text: the field name would stand alone on its line.
  void add(std::string_view blank, std::string_view text) {
    if (!blank.empty() && !text.empty() && has_text_ && text.size() > room(blank)) {
      out_ += '\n';
      column_ = 0;
    }
    out_ += blank;
    out_ += text;
    column_ += blank.size() + text.size();
    has_text_ = has_text_ || !text.empty();
  }

  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
  std::size_t column_;
  bool has_text_ = false;
};

// What a reader would not give back as typed: 8-bit and control characters, and what it would take
// for the start of an encoded word.
bool needs_encoding(std::string_view text) {
  return text.find("=?") != std::string_view::npos || std::any_of(text.begin(), text.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte >= 0x7f;
         });
}

// A word that does not fit a line of its own after one blank: written as it is, it would make a line
// past 78 characters, and a long link or a name without a blank one past the 998 that servers refuse
// ("500 Line too long"). Encoded words break where a word of text cannot.
bool is_unfoldable(std::string_view text) {
  return text.size() >= kLineWidth;
}

// Such words are encoded with the text that needs it, so that they are cut into short words too.
bool goes_encoded(std::string_view text) {
  return needs_encoding(text) || is_unfoldable(text);
}

// The characters Q may leave as they are in every place an encoded word may stand, a phrase
// included (RFC 2047 5(3)).
bool is_q_literal(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!*+-/").find(static_cast<char>(c)) != std::string_view::npos;
}

std::size_t q_size(unsigned char c) {
  return c == ' ' || is_q_literal(c) ? 1 : 3;
}

std::size_t b_size(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

std::string q_encoded(std::string_view bytes) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ') {
      out += '_';
    } else if (is_q_literal(byte)) {
      out += c;
    } else {
      out += '=';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

struct EncodedWord {
  std::string word;
  std::size_t bytes = 0;  // of the text it carries; 0 when not one character fits
};

// The longest start of `text` in whole characters that fits one word of at most `width`, in Q or B,
// whichever carries more (the shorter when both carry as much). Only the last B word of a run may end in
// padding: decoders that join adjacent words before decoding them (GMime's) stop at padding and lose the
// words after it.
EncodedWord encoded_word(std::string_view text, std::size_t width) {
  const std::size_t budget = width > kWordFrame ? width - kWordFrame : 0;
  std::size_t q_total = 0, q_bytes = 0, q_width = 0, b_bytes = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    core::next_code_point(text, pos);
    for (std::size_t i = start; i < pos; ++i) q_total += q_size(static_cast<unsigned char>(text[i]));
    const bool q_fits = q_total <= budget;
    const bool b_fits = b_size(pos) <= budget;
    if (!q_fits && !b_fits) break;
    if (q_fits) {
      q_bytes = pos;
      q_width = q_total;
    }
    if (b_fits && (pos % 3 == 0 || pos == text.size())) b_bytes = pos;
  }
  if (b_bytes > q_bytes || (b_bytes == q_bytes && b_bytes > 0 && b_size(b_bytes) < q_width)) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    return {"=?UTF-8?B?" + core::base64_encode(std::span(data, b_bytes)) + "?=", b_bytes};
  }
  if (q_bytes == 0) return {};
  return {"=?UTF-8?Q?" + q_encoded(text.substr(0, q_bytes)) + "?=", q_bytes};
}

// Each word fills what is left of its line, or starts the next one when not one character fits.
// The blank between two words is dropped when they are decoded (RFC 2047 6.2), so the text comes
// back whole.
void add_encoded(HeaderLines& lines, std::string_view blank, std::string_view text) {
  while (!text.empty()) {
    EncodedWord word = encoded_word(text, std::min(kMaxEncodedWord, lines.room(blank)));
    if (word.bytes == 0) word = encoded_word(text, kMaxEncodedWord);
    lines.add(blank, word.word);
    text.remove_prefix(word.bytes);
    blank = " ";
  }
}

bool is_atext(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Atoms separated by single spaces read back as written; any other name is quoted so that it does.
bool is_phrase_of_atoms(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.find("  ") != std::string_view::npos)
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c == ' ' || is_atext(c); });
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Line breaks may also go inside a quoted name: folding white space is allowed there and unfolding
// gives the same name back.
// A name with a word too long to fold is encoded whole, as one that needs encoding: encoded words may
// not stand inside a quoted name.
void add_display_name(HeaderLines& lines, std::string_view blank, std::string_view name) {
  if (needs_encoding(name)) return add_encoded(lines, blank, name);
  const std::string written = is_phrase_of_atoms(name) ? std::string(name) : quoted(name);
  const std::vector<Piece> pieces = split_at_blanks(written);
  if (std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) { return is_unfoldable(piece.text); }))
    return add_encoded(lines, blank, name);
  for (const Piece& piece : pieces) lines.add(piece.blank.empty() ? blank : piece.blank, piece.text);
}

}  // namespace

std::string folded_plain_value(std::string_view name, std::string_view value) {
  HeaderLines lines(name);
  for (const Piece& piece : split_at_blanks(value)) lines.add(piece.blank, piece.text);
  return std::move(lines).take();
}

std::string folded_text_value(std::string_view name, std::string_view text) {
  HeaderLines lines(name);
  const std::vector<Piece> pieces = split_at_blanks(text);
  for (std::size_t i = 0; i < pieces.size();) {
    if (!goes_encoded(pieces[i].text)) {
      lines.add(pieces[i].blank, pieces[i].text);
      ++i;
      continue;
    }
    // The blanks inside a run are encoded with its words: between two encoded words they would be lost.
    std::size_t end = i + 1;
    while (end < pieces.size() && goes_encoded(pieces[end].text)) ++end;
    const std::string_view last = pieces[end - 1].text;
    const auto run_size = static_cast<std::size_t>(last.data() + last.size() - pieces[i].text.data());
    add_encoded(lines, pieces[i].blank, std::string_view(pieces[i].text.data(), run_size));
    i = end;
  }
  return std::move(lines).take();
}

std::string folded_mailbox_list(std::string_view name, const std::vector<Mailbox>& mailboxes) {
  HeaderLines lines(name);
  for (std::size_t i = 0; i < mailboxes.size(); ++i) {
    const std::string_view blank = i == 0 ? "" : " ";
    const std::string separator = i + 1 < mailboxes.size() ? "," : "";
    const Mailbox& mailbox = mailboxes[i];
    if (!mailbox.name) {
      lines.add(blank, mailbox.address + separator);
      continue;
    }
    add_display_name(lines, blank, *mailbox.name);
    lines.add(" ", "<" + mailbox.address + ">" + separator);
  }
  return std::move(lines).take();
}

}  // namespace zx::mail
