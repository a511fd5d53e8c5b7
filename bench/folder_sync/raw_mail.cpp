/*
 * Writes complete raw messages, headers and MIME body, to fill a benchmark mailbox. Every random
 * choice, from a word to an attachment's bytes, comes from one xorshift stream held by the
 * generator, so adding, removing or moving a draw changes all the messages after it. With a word
 * list the generator follows a fixed realistic mix; without one it uses the built-in words and the
 * percentages of its shape. Either way a body text is made first, then wrapped as plain text,
 * HTML, both, or text with attachments, and the header block is put in front.
 */
#include "raw_mail.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "mail_encoding.hpp"

namespace zx::bench {
namespace {

// The order matters: word() favours low indexes, so the first entries dominate the text. Accented
// and plain words are mixed so that subjects and bodies need encoding in some messages and not in
// others.
constexpr std::array<std::string_view, 48> kWords = {
    "le",           "de",       "la",          "et",      "pour",      "avec",     "nous",    "vous",
    "réunion",      "facture",  "projet",      "semaine", "prochaine", "merci",    "données", "équipe",
    "livraison",    "commande", "été",         "déjà",    "très",      "où",       "ça",      "après",
    "document",     "rapport",  "budget",      "client",  "contrat",   "planning", "réponse", "question",
    "voici",        "ci-joint", "rendez-vous", "lundi",   "mardi",     "demain",   "matin",   "bientôt",
    "cordialement", "bonjour",  "serveur",     "mise",    "à",         "jour",     "accès",   "version"};

constexpr std::array<std::string_view, 12> kNames = {
    "Élodie Martin",  "Bruno Keller", "Zoé Dubois", "Marc Favre",   "Anaïs Roth",     "Luca Bernasconi",
    "Service client", "Équipe RH",    "Jürg Meier", "Chloé Perret", "Newsletter Pro", "Noël Girard"};

// headers() compares with "news.example" to add List-Unsubscribe; renaming that entry here alone
// would drop the header from every message.
constexpr std::array<std::string_view, 6> kDomains = {"exemple.ch",   "boutique.example", "bureau.test",
                                                      "mail.example", "zerbanix.test",    "news.example"};

constexpr std::array<std::string_view, 4> kAttachmentTypes = {
    "application/pdf", "application/zip", "image/jpeg",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"};

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ASCII text passes through unchanged; other text becomes a single UTF-8 encoded word. In the Q
// form "Zoé Dubois" gives =?UTF-8?Q?Zo=C3=A9_Dubois?=.
std::string encoded_word(std::string_view text, bool base64) {
  if (is_ascii(text)) return std::string(text);
  if (base64) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    return "=?UTF-8?B?" + core::base64_encode(std::span(bytes, text.size())) + "?=";
  }
  std::string out = "=?UTF-8?Q?";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // A blank may not stand inside an encoded word, so it becomes an underscore; a real
    // underscore, "=" and "?" are part of the syntax and must be escaped.
    if (b == ' ') {
      out += '_';
    } else if (b >= 0x80 || b == '=' || b == '?' || b == '_') {
      out += fmt::format("={:02X}", b);
    } else {
      out += c;
    }
  }
  return out + "?=";
}

std::string rfc2822_date(std::int64_t seconds) {
  // Fixed English names, indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), keep the date
  // independent of the locale.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {} {} {} {:02}:{:02}:{:02} +0000", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

// Seed 0 starts at state 1. The state must not be 0, from which xorshift would return 0 for ever.
// The word list is held by pointer and must outlive the generator; null selects the built-in
// words.
RawMailGenerator::RawMailGenerator(RawMailShape shape, const ZipfWords* words)
    : shape_(shape), words_(words), state_(shape.seed * 0x9E3779B97F4A7C15ull + 1) {}

std::uint64_t RawMailGenerator::random() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return state_;
}

// Both ends are included: between(3, 9) has 7 outcomes. `low` must not exceed `high`.
std::size_t RawMailGenerator::between(std::size_t low, std::size_t high) {
  return low + static_cast<std::size_t>(random() % (high - low + 1));
}

// Sizes spread evenly over their orders of magnitude, as sizes of real mail are.
std::size_t RawMailGenerator::log_between(std::size_t low, std::size_t high) {
  // The top 53 bits divided by 2^53 give u in [0, 1), exact in a double. Between 500 and 30,000, u
  // = 0.5 gives 500 × √60, about 3,873, not the middle 15,250. `low` must be above 0.
  const double u = static_cast<double>(random() >> 11) / 9007199254740992.0;
  return static_cast<std::size_t>(
      static_cast<double>(low) *
      std::exp(u * std::log(static_cast<double>(high) / static_cast<double>(low))));
}

std::string RawMailGenerator::word() {
  if (words_ != nullptr)
    return std::string(words_->draw(static_cast<double>(random() >> 11) / 9007199254740992.0));
  // Skewed towards the first words, as in real text.
  const std::size_t a = random() % kWords.size(), b = random() % kWords.size();
  // The smaller of two even draws: index 0 comes up in 95 of 2,304 cases, about 4%, and index 47
  // in only 1.
  return std::string(kWords[std::min(a, b)]);
}

// Adds words until the text holds at least `bytes` bytes, so it overshoots by up to a word and its
// punctuation. Blank lines separate paragraphs, and html_of() relies on them.
std::string RawMailGenerator::sentence_text(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 80);
  std::size_t line = 0;
  bool capital = true;
  while (out.size() < bytes) {
    std::string w = word();
    // Only a to z are raised: "été" begins with a byte of a multi-byte character and stays as it
    // is.
    if (capital && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    // Decides two things: this word ends a sentence, and the next one opens with a capital.
    // Sentences average 10 words and, with one end in five closing a paragraph, paragraphs about
    // 50.
    capital = random() % 10 == 0;
    // Lengths are in bytes. The joining blank and a full stop are not counted here, so a line can
    // reach 74.
    if (line + w.size() > 72) {
      out += "\r\n";
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out += w;
    line += w.size();
    if (capital && random() % 5 == 0) {
      out += ".\r\n\r\n";
      line = 0;
    } else if (capital) {
      out += '.';
      ++line;
    }
  }
  return out + "\r\n";
}

std::string RawMailGenerator::html_of(const std::string& text) {
  std::string html =
      "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><style>p{margin:0 0 1em}"
      ".btn{color:#fff;background:#123a63}</style></head>\r\n<body>\r\n<table width=\"100%\"><tr><td>\r\n";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n\r\n", start);
    // Without a further blank line the rest of the text is the last paragraph; `start` then passes
    // the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    html += "<p>" + text.substr(start, end - start) + "</p>\r\n";
    start = end + 4;
  }
  // The numbered fields repeat one domain and one id, so the link and the remote tracking image of
  // a message agree.
  html += fmt::format(
      "<p><a class=\"btn\" href=\"https://{0}/suivi?id={1}\">Voir en ligne</a></p>\r\n"
      "<img src=\"https://{0}/pixel/{1}.gif\" width=\"1\" "
      "height=\"1\">\r\n</td></tr></table>\r\n</body></html>\r\n",
      kDomains[random() % kDomains.size()], random() % 1000000);
  return html;
}

// The block ends after the Content-Type line, without the blank line that closes it: the caller
// adds either that line or more headers first. `index` must not be negative, since it also picks a
// name from kNames.
std::string RawMailGenerator::headers(int index, const std::string& content_type) {
  const std::string_view name = kNames[random() % kNames.size()];
  const std::string_view domain = kDomains[random() % kDomains.size()];
  // Messages are 97 seconds apart, so 2,000 of them span a little over two days, in index order.
  const std::int64_t sent = 1793520000 + static_cast<std::int64_t>(index) * 97;
  std::string subject;
  // The length is drawn once, in the initialiser; in the condition it would be drawn again at each
  // word.
  for (std::size_t i = 0, n = between(3, 9); i < n; ++i) subject += (i ? " " : "") + word();
  if (random() % 3 == 0) subject = "Re: " + subject;
  std::string dkim;
  // Four rounds of 32 hex digits make 128, folded below into two lines of 64. They only give the
  // header a realistic size and sign nothing.
  for (int i = 0; i < 4; ++i) dkim += fmt::format("{:016x}{:016x}", random(), random());

  std::string h = fmt::format("Return-Path: <bounce-{}@{}>\r\n", index, domain);
  h += fmt::format(
      "Received: from mx{}.{} (mx{}.{} [192.0.2.{}])\r\n\tby imap.zerbanix.test with ESMTPS id {:x}\r\n"
      "\tfor <moi@zerbanix.test>; {}\r\n",
      index % 4, domain, index % 4, domain, index % 250 + 1, random(), rfc2822_date(sent + 3));
  h += fmt::format(
      "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d={}; s=mail;\r\n\tb={}\r\n\t {}\r\n", domain,
      dkim.substr(0, 64), dkim.substr(64));
  h += fmt::format("From: {} <{}.{}@{}>\r\n", encoded_word(name, random() % 2 == 0), random() % 100,
                   index % 17, domain);
  h += "To: Moi <moi@zerbanix.test>\r\n";
  if (random() % 4 == 0)
    h += fmt::format("Cc: {} <equipe@{}>\r\n", encoded_word(kNames[index % 12], false), domain);
  h += fmt::format("Subject: {}\r\n", encoded_word(subject, random() % 2 == 0));
  h += fmt::format("Date: {}\r\n", rfc2822_date(sent));
  h += fmt::format("Message-ID: <bench-{}.{:x}@{}>\r\n", index, random(), domain);
  if (index > 0 && random() % 3 == 0) {
    h += fmt::format("In-Reply-To: <bench-{}@{}>\r\nReferences: <bench-{}@{}>\r\n", index - 1, domain,
                     index - 1, domain);
  }
  if (domain == "news.example") h += "List-Unsubscribe: <https://news.example/desabonner>\r\n";
  return h + "MIME-Version: 1.0\r\nContent-Type: " + content_type + "\r\n";
}

std::string RawMailGenerator::attachment_part(std::size_t bytes, const std::string& boundary) {
  const std::string_view type = kAttachmentTypes[random() % kAttachmentTypes.size()];
  std::string part = fmt::format(
      "--{}\r\nContent-Type: {}; name=\"piece-{:x}\"\r\nContent-Disposition: attachment; "
      "filename=\"piece-{:x}\"\r\nContent-Transfer-Encoding: base64\r\n\r\n",
      boundary, type, random() % 100000, random() % 100000);
  // Random bytes: every attachment is new to the content-addressed blob store, as real ones are.
  constexpr std::size_t kLineBytes = 57, kChunkLines = 512;
  // 57 bytes encode to exactly 76 columns. A full chunk of 29,184 bytes is a multiple of 3 and
  // fills 512 whole lines, so padding can appear only at the end of the last chunk.
  std::vector<unsigned char> chunk(kLineBytes * kChunkLines);
  part.reserve(part.size() + bytes / 57 * 78 + 200);
  for (std::size_t done = 0; done < bytes;) {
    const std::size_t n = std::min(chunk.size(), bytes - done);
    // One draw supplies eight bytes; the inner bound cuts the last group when n is not a multiple
    // of 8.
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t r = random();
      for (std::size_t k = 0; k < 8 && i + k < n; ++k)
        chunk[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    const std::string encoded = core::base64_encode(std::span(chunk.data(), n));
    for (std::size_t at = 0; at < encoded.size(); at += 76) {
      part.append(encoded, at, 76);
      part += "\r\n";
    }
    done += n;
  }
  return part;
}

// Out of 1,000 rolls: 10 carry a large attachment, 390 are plain text, 250 text with HTML, 100
// HTML alone and 250 have ordinary attachments. The shape's percentages play no part here.
std::string RawMailGenerator::next_realistic(int index) {
  const int roll = static_cast<int>(random() % 1000);
  const std::string text = sentence_text(log_between(500, 30'000));
  const bool qp = random() % 2 == 0;
  const std::string text_part = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: " +
                                std::string(qp ? "quoted-printable" : "8bit") + "\r\n\r\n" +
                                (qp ? quoted_printable(text) : text);
  // Built even when the roll will not use it. html_of() draws from the stream, so skipping it for
  // some messages would change all later ones.
  const std::string html_part =
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
      quoted_printable(html_of(text));
  // Neither base64 nor well-formed quoted-printable can contain "=_", so the delimiter cannot turn
  // up in such a part.
  const std::string boundary = fmt::format("=_zx_{:x}", random());
  // `delimited` holds parts that open with their own delimiter line (attachments).
  const auto multipart = [&](std::string_view subtype, const std::vector<std::string>& parts,
                             const std::string& delimited = {}) {
    std::string out =
        headers(index, fmt::format("multipart/{}; boundary=\"{}\"", subtype, boundary)) + "\r\n";
    for (const std::string& part : parts) out += "--" + boundary + "\r\n" + part;
    return out + delimited + "--" + boundary + "--\r\n";
  };
  // headers() writes the Content-Type itself, so the part's own is cut off and the rest kept:
  // transfer encoding, blank line, body. A part without that encoding header would make substr
  // throw.
  const auto single = [&](std::string_view type, const std::string& part) {
    const std::size_t encoding = part.find("Content-Transfer-Encoding");
    return headers(index, fmt::format("{}; charset=utf-8", type)) + part.substr(encoding);
  };
  if (roll < 10) {
    return multipart("mixed", {text_part}, attachment_part(between(5'000'000, 10'000'000), boundary));
  }
  if (roll >= 750) {
    std::string attachments;
    // Integer division turns each draw into 0 or 1: a second attachment in 30% of cases, another
    // in 10%, so one to three. Even three of 1 MB encode to about 4.1 MB, below the 5,000,000
    // bytes at which fill_inbox counts a message as large.
    for (std::size_t i = 0, n = 1 + random() % 100 / 70 + random() % 100 / 90; i < n; ++i) {
      const std::size_t bytes =
          random() % 10 == 0 ? log_between(100'000, 1'000'000) : log_between(4'000, 100'000);
      attachments += attachment_part(bytes, boundary);
    }
    return multipart("mixed", {text_part}, attachments);
  }
  if (roll < 400) return single("text/plain", text_part);
  if (roll < 650) return multipart("alternative", {text_part, html_part});
  return single("text/html", html_part);
}

// Large attachments take the lowest rolls and small ones the highest; the rest splits at 50 and
// 75. With 1% large and 5% small, 49% are plain text, 25% text with HTML and 20% HTML alone.
std::string RawMailGenerator::next(int index) {
  if (words_ != nullptr) return next_realistic(index);
  const int roll = static_cast<int>(random() % 100);
  const std::string text = sentence_text(between(2 * 1024, 20 * 1024));
  const bool qp = random() % 2 == 0;
  const std::string text_encoding =
      std::string("Content-Transfer-Encoding: ") + (qp ? "quoted-printable" : "8bit") + "\r\n\r\n";
  const std::string text_part_headers = "Content-Type: text/plain; charset=utf-8\r\n" + text_encoding;
  const std::string text_body = qp ? quoted_printable(text) : text;
  const std::string boundary = fmt::format("=_zx_{:x}", random());

  if (roll < shape_.large_percent || roll >= 100 - shape_.small_attachment_percent) {
    const std::size_t bytes =
        roll < shape_.large_percent ? between(5'000'000, 10'000'000) : between(8'000, 120'000);
    return headers(index, fmt::format("multipart/mixed; boundary=\"{}\"", boundary)) + "\r\n--" + boundary +
           "\r\n" + text_part_headers + text_body + attachment_part(bytes, boundary) + "--" + boundary +
           "--\r\n";
  }
  // text_encoding ends with the blank line that closes the header block, so the body follows at
  // once.
  if (roll < 50) return headers(index, "text/plain; charset=utf-8") + text_encoding + text_body;
  const std::string html = quoted_printable(html_of(text));
  const std::string html_encoding = "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  if (roll < 75) {
    return headers(index, fmt::format("multipart/alternative; boundary=\"{}\"", boundary)) + "\r\n--" +
           boundary + "\r\n" + text_part_headers + text_body + "--" + boundary +
           "\r\nContent-Type: text/html; charset=utf-8\r\n" + html_encoding + html + "--" + boundary +
           "--\r\n";
  }
  return headers(index, "text/html; charset=utf-8") + html_encoding + html;
}

}  // namespace zx::bench
