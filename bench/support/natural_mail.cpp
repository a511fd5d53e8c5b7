/*
 * Builds French mail as raw MIME text from one pseudo-random stream. open() filters the word list,
 * the constructor ranks the words and sums their weights, and message() joins headers, a generated
 * body and a MIME layout, with the mail_encoding helpers doing the transfer encodings. Each draw
 * advances state_, so a message depends on the seed and on the calls made before it, not on its
 * index alone. Adding, removing or reordering a draw changes the mail that follows.
 */
#include "natural_mail.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <span>
#include <utility>

#include "mail_encoding.hpp"

namespace zx::bench {
namespace {

// The commonest French words lead the ranks, as they lead real text; the rest of the list follows in a
// shuffled order, so that rank does not follow the alphabet.
constexpr const char* kCommonWords[] = {
    "de",   "la",    "le",    "et",    "les",   "des",   "en",    "un",    "une",    "du",   "que",  "est",
    "pour", "qui",   "dans",  "par",   "pas",   "au",    "sur",   "ne",    "se",     "plus", "il",   "nous",
    "vous", "avec",  "ce",    "je",    "son",   "mais",  "on",    "ou",    "sont",   "aux",  "bien", "tout",
    "nous", "faire", "cette", "merci", "comme", "aussi", "votre", "notre", "bonjour"};

constexpr const char* kFirstNames[] = {"Camille", "Louis", "Léa",    "Hugo", "Chloé",   "Jules", "Manon",
                                       "Lucas",   "Zoé",   "Nathan", "Inès", "Gabriel", "Jade",  "Théo"};
constexpr const char* kLastNames[] = {"Martin",  "Bernard", "Dubois", "Thomas",   "Robert", "Richard",
                                      "Petit",   "Durand",  "Leroy",  "Moreau",   "Simon",  "Laurent",
                                      "Lefèvre", "Michel",  "Garcia", "Fournier", "Girard", "Bonnet"};
constexpr const char* kDomains[] = {"exemple.ch", "exemple.fr", "courriel.exemple.org",
                                    "entreprise.exemple.com"};

// The content type and two parts of a file name; a random number below 10000 goes between them, as
// in IMG_4821.jpg.
struct AttachmentKind {
  const char* type;
  const char* stem;
  const char* extension;
};
constexpr AttachmentKind kAttachmentKinds[] = {
    {"application/pdf", "document", "pdf"},
    {"image/jpeg", "IMG_", "jpg"},
    {"image/png", "capture", "png"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "note", "docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "tableau", "xlsx"},
    {"application/zip", "archive", "zip"},
};

// Bytes from 0x80 up pass, which admits accented letters in UTF-8: "été" is kept, "Paris" and
// "peut-être" are not.
bool is_plain_word(const std::string& line) {
  if (line.empty()) return false;
  return std::all_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= 'a' && c <= 'z');  // no capitals (names), digits, hyphens or apostrophes
  });
}

// Greedy wrapping that also turns each LF into CRLF. Width counts bytes, so an accented letter
// counts as two, and a word longer than the width gets a line to itself.
std::string wrapped(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t line = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of(" \n", at);
    if (end == std::string::npos) end = text.size();
    const std::size_t length = end - at;
    // The 1 is the joining space. At width 72 with 68 bytes on the line, a 3-byte word still fits
    // (72) and a 4-byte word moves down (73).
    if (line > 0 && line + 1 + length > width) {
      out += "\r\n";
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out.append(text, at, length);
    line += length;
    if (end < text.size() && text[end] == '\n') {
      out += "\r\n";
      line = 0;
    }
    at = end + 1;
  }
  return out;
}

// Only an ASCII first letter changes; "école" stays as it is.
std::string capitalised(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

}  // namespace

std::expected<NaturalMail, std::string> NaturalMail::open(std::uint32_t seed,
                                                          const std::filesystem::path& word_list) {
  std::ifstream in(word_list);
  std::vector<std::string> words;
  for (std::string line; std::getline(in, line);) {
    if (is_plain_word(line)) words.push_back(std::move(line));
  }
  // A file that cannot be opened yields no words and ends here too. The constructor relies on this
  // check, as its words.size() - 1 would wrap on an empty list.
  if (words.size() < 1000) {
    return std::unexpected(
        fmt::format("no French word list at {} (Debian package wfrench)", word_list.string()));
  }
  return NaturalMail(seed, std::move(words));
}

// A 32-bit seed times this constant fits in 64 bits, so adding 7 keeps the state above zero even
// for seed 0. An xorshift state of zero would stay zero for good.
NaturalMail::NaturalMail(std::uint32_t seed, std::vector<std::string> words)
    : state_(seed * 2654435761ull + 7) {
  for (std::size_t i = words.size() - 1; i > 0; --i) std::swap(words[i], words[random() % (i + 1)]);
  for (const char* common : kCommonWords) {
    // A common word leaves the shuffled list so that it holds one rank only; the second search
    // skips repeats within kCommonWords, such as "nous".
    const auto found = std::find(words.begin(), words.end(), common);
    if (found != words.end()) words.erase(found);
    if (std::find(words_.begin(), words_.end(), common) == words_.end()) words_.emplace_back(common);
  }
  words_.insert(words_.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
  cumulative_.reserve(words_.size());
  double sum = 0;
  for (std::size_t rank = 0; rank < words_.size(); ++rank) {
    // Weights 1, 1/2, 1/3 and so on give running sums of 1, 1.5, 1.83, which word() searches.
    sum += 1.0 / static_cast<double>(rank + 1);
    cumulative_.push_back(sum);
  }
}

std::uint64_t NaturalMail::random() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return state_;
}

// The top 53 bits, as many as a double holds exactly, scaled into [0, 1).
double NaturalMail::uniform() {
  return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

double NaturalMail::log_normal(double median, double sigma) {
  // Box-Muller; the first uniform is kept off zero.
  const double u1 = std::max(uniform(), 1e-12), u2 = uniform();
  // A normal draw of 0 gives the median and a draw of 1 multiplies it by e^sigma: 1200 with sigma
  // 1.0 becomes about 3262.
  return median * std::exp(sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2));
}

// Both ends are included; high must not be below low.
std::size_t NaturalMail::between(std::size_t low, std::size_t high) {
  return low + random() % (high - low + 1);
}

// Picks the first rank whose running sum exceeds the target: a target of 1.2 passes 1 and stops at
// 1.5, giving rank 1, "la".
const std::string& NaturalMail::word() {
  const double target = uniform() * cumulative_.back();
  const auto rank = std::upper_bound(cumulative_.begin(), cumulative_.end(), target) - cumulative_.begin();
  return words_[std::min(static_cast<std::size_t>(rank), words_.size() - 1)];
}

std::string NaturalMail::sentence() {
  std::string out = capitalised(word());
  // The first word is already written, so the loop adds n - 1 more.
  for (std::size_t n = between(4, 22); n > 1; --n) {
    out += random() % 9 == 0 ? ", " : " ";
    out += word();
  }
  const auto end = random() % 100;
  return out + (end < 6 ? " ?" : end < 9 ? " !" : ".");
}

// Stops at the first sentence that reaches the size, so the result runs somewhat over `bytes`; 0
// gives an empty text.
std::string NaturalMail::text(std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    for (std::size_t n = between(2, 6); n > 0 && out.size() < bytes; --n) out += sentence() + ' ';
    // The last sentence's trailing space becomes the line end, and the next newline makes the
    // blank line between paragraphs.
    out.back() = '\n';
    out += '\n';
  }
  return out;
}

std::string NaturalMail::subject() {
  std::string out = capitalised(word());
  for (std::size_t n = between(2, 8); n > 1; --n) out += ' ' + word();
  return out;
}

// Leaves the header block open: the part that message() appends brings its own Content-Type lines
// and the blank line that ends the headers.
std::string NaturalMail::headers(int index) {
  const auto person = [this] {
    const std::string first = kFirstNames[random() % std::size(kFirstNames)];
    const std::string last = kLastNames[random() % std::size(kLastNames)];
    return std::pair(first + ' ' + last, fmt::format("{}{}@{}", "correspondant", random() % 400,
                                                     kDomains[random() % std::size(kDomains)]));
  };
  const auto [from_name, from_email] = person();
  // Message 0 has nothing to answer, and the parent draw below would divide by zero for it.
  const bool reply = index > 0 && random() % 10 < 3;
  std::string head = fmt::format(
      "Return-Path: <{1}>\r\nReceived: from mx.exemple.ch by imap.exemple.ch with LMTP; {3}\r\n"
      "From: {0} <{1}>\r\nTo: Moi <moi@exemple.ch>\r\nSubject: {2}\r\nDate: {3}\r\n"
      "Message-ID: <naturel-{4}@exemple.ch>\r\nMIME-Version: 1.0\r\n",
      encoded_words(from_name), from_email, encoded_words((reply ? "Re: " : "") + subject()),
      rfc5322_date(1700000000 + static_cast<std::int64_t>(index) * 1800), index);
  if (reply) {
    const auto parent = random() % static_cast<std::uint64_t>(index);
    head += fmt::format("In-Reply-To: <naturel-{0}@exemple.ch>\r\nReferences: <naturel-{0}@exemple.ch>\r\n",
                        parent);
  }
  return head;
}

// Half the parts are quoted-printable, four in ten 8bit and one in ten base64. Each ends in CRLF,
// because a boundary line may follow directly.
std::string NaturalMail::text_part(const std::string& body) {
  const std::string lines = wrapped(body, 72);
  const auto encoding = random() % 10;
  if (encoding < 5) {
    return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           quoted_printable(lines) + "\r\n";
  }
  if (encoding < 9) {
    return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + lines +
           "\r\n";
  }
  return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64_lines(lines);
}

std::string NaturalMail::html_part(const std::string& body) {
  std::string html = "<html><head><meta charset=\"utf-8\"></head><body>\n<p>";
  // Nothing is escaped: the generated text holds no "<" or "&", and ">" comes only from quoted
  // replies.
  for (char c : body) html += c == '\n' ? std::string("<br>\n") : std::string(1, c);
  html += "</p>\n";
  if (random() % 10 == 0) html += "<img src=\"https://suivi.exemple.ch/o.gif\" width=\"1\" height=\"1\">\n";
  html += "</body></html>\n";
  return "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         quoted_printable(wrapped(html, 72)) + "\r\n";
}

std::size_t NaturalMail::attachment_size(bool large) {
  if (large) return between(5 * 1024 * 1024, 10 * 1024 * 1024);
  // The log-normal draw has a long tail, so it is clamped to 2 KB to 4 MB before the cast.
  return static_cast<std::size_t>(std::clamp(log_normal(60 * 1024, 1.2), 2.0 * 1024, 4.0 * 1024 * 1024));
}

std::string NaturalMail::attachment_part(std::size_t bytes) {
  const AttachmentKind& kind = kAttachmentKinds[random() % std::size(kAttachmentKinds)];
  const std::string name = fmt::format("{}{}.{}", kind.stem, random() % 10000, kind.extension);
  std::string content(bytes, '\0');
  for (std::size_t k = 0; k < bytes; k += 8) {
    const std::uint64_t r = random();
    // One draw fills eight bytes, lowest first; for 10 bytes the second draw supplies only two.
    for (std::size_t j = 0; j < 8 && k + j < bytes; ++j) content[k + j] = static_cast<char>(r >> (8 * j));
  }
  return fmt::format(
             "Content-Type: {0}; name=\"{1}\"\r\nContent-Disposition: attachment; filename=\"{1}\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n",
             kind.type, name) +
         base64_lines(content);
}

std::string NaturalMail::message(int index) {
  std::string m = headers(index);
  std::string body = text(static_cast<std::size_t>(std::clamp(log_normal(1200, 1.0), 80.0, 60000.0)));
  if (m.find("In-Reply-To:") != std::string::npos) {
    std::string quoted;
    // Each newline also opens the next quoted line; the first line gets its "> " where the quote
    // is joined to the body.
    for (const char c : text(between(200, 3000))) quoted += c == '\n' ? "\n> " : std::string(1, c);
    body += "\nLe message précédent disait :\n> " + quoted + '\n';
  }
  // Out of 100: 45 plain text, 35 text with HTML, 20 with attachments, half of those also with
  // HTML.
  const auto kind = random() % 100;
  const auto alternative = [&] {
    // The plain text comes first because multipart/alternative lists its versions from simplest to
    // preferred.
    return "Content-Type: multipart/alternative; boundary=\"=alt=\"\r\n\r\n--=alt=\r\n" + text_part(body) +
           "--=alt=\r\n" + html_part(body) + "--=alt=--\r\n";
  };
  if (kind < 45) return m + text_part(body);
  if (kind < 80) return m + alternative();
  std::string mixed = m + "Content-Type: multipart/mixed; boundary=\"=mix=\"\r\n\r\n--=mix=\r\n";
  mixed += kind < 90 ? text_part(body) : alternative();
  const bool large = kind >= 98;  // 2% of the messages
  // n counts down to 1, so only the last attachment of a large message is the 5 to 10 MB one.
  for (std::size_t n = between(1, 3); n > 0; --n) {
    mixed += "--=mix=\r\n" + attachment_part(attachment_size(large && n == 1));
  }
  return mixed + "--=mix=--\r\n";
}

}  // namespace zx::bench
