/*
 * Builds whole mail messages from one stream of pseudo-random numbers. The constructor fills a
 * fixed vocabulary, and message() draws threading, sender, subject, body and kind in that order
 * before plain, html or mixed wraps the text. Each draw advances the shared state, so the same
 * bytes come back only for the same seed and the same sequence of calls.
 */
#include "synthetic_mail.hpp"

#include <fmt/format.h>

#include "mail_encoding.hpp"

namespace zx::bench {
namespace {

// A line break in a header would end the header section there and make the rest of the message,
// attachment included, its plain text.
std::string one_line(std::string words) {
  for (std::size_t at = words.find("\r\n"); at != std::string::npos; at = words.find("\r\n", at)) {
    words.replace(at, 2, " ");
  }
  return words;
}

std::string plain(const std::string& body) {
  return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body;
}

std::string html(const std::string& body) {
  return "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + body +
         "</p><img src=\"https://exemple.ch/pixel.png\"></body></html>";
}

}  // namespace

// The + 1 keeps the state from being zero, where the shifts and xors of random() would stay
// forever; seed 0 starts at 1.
SyntheticMail::SyntheticMail(std::uint32_t seed) : state_(seed * 2654435761ull + 1) {
  static const char* kSyllables[] = {"ma", "ri",  "to", "len", "bo", "char", "vu", "ster", "ni", "que",
                                     "pa", "dor", "fi", "gue", "lo", "mon",  "zu", "ter",  "ca", "sel"};
  for (int i = 0; i < 20000; ++i) {
    std::string w;
    // The number's base-20 digits, lowest first, pick the syllables: 45 gives 5 then 2, "char" and
    // "to", so "charto".
    for (int n = i;; n /= 20) {
      w += kSyllables[n % 20];
      if (n < 20) break;
    }
    vocabulary_.push_back(w);
  }
}

std::string SyntheticMail::message(int i) {
  // Message 0 has no earlier one to answer, and the test on i also keeps the modulo below from
  // dividing by zero.
  const bool reply = i > 0 && random() % 10 < 3;
  const int parent = reply ? static_cast<int>(random() % static_cast<std::uint32_t>(i)) : 0;
  const std::uint32_t sender = random() % 300;
  std::string subject = one_line(text(40));
  if (random() % 10 < 6) subject += " facture";
  std::string m = fmt::format(
      "From: Contact {0} <contact{0}@exemple.ch>\r\nTo: Moi <moi@exemple.ch>\r\nSubject: {1}{2}\r\n"
      "Date: {3}\r\nMessage-ID: <import-{4}@exemple.ch>\r\nMIME-Version: 1.0\r\n",
      sender, reply ? "Re: " : "", subject, rfc5322_date(1700000000 + static_cast<std::int64_t>(i) * 600), i);
  if (reply) {
    m += fmt::format("In-Reply-To: <import-{0}@exemple.ch>\r\nReferences: <import-{0}@exemple.ch>\r\n",
                     parent);
  }
  const std::string body = text(2048 + random() % (18 * 1024));
  // One draw from 0 to 99 settles the kind: 5 values for a large attachment, 10 for a small one,
  // 30 for text with HTML, 55 for plain text.
  const std::uint32_t kind = random() % 100;
  if (kind < 5) return mixed(m, body, 5 * 1024 * 1024 + random() % (5 * 1024 * 1024));
  if (kind < 15) return mixed(m, body, 20 * 1024 + random() % (200 * 1024));
  if (kind < 45) {
    return m + "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n" + plain(body) +
           "\r\n--alt\r\n" + html(body) + "\r\n--alt--\r\n";
  }
  return m + plain(body);
}

std::uint32_t SyntheticMail::random() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return static_cast<std::uint32_t>(state_ >> 11);
}

std::string SyntheticMail::text(std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    const double u = (random() % 1000000) / 1000000.0;
    // Cubing u favours the front of the vocabulary: u = 0.5 gives 0.125 * 20000 = 2500, so about
    // half the words come from the first 2,500.
    out += vocabulary_[static_cast<std::size_t>(u * u * u * static_cast<double>(vocabulary_.size()))];
    out += random() % 12 == 0 ? ".\r\n" : " ";
  }
  return out;
}

std::string SyntheticMail::mixed(const std::string& head, const std::string& body,
                                 std::size_t attachment_bytes) {
  std::string bytes(attachment_bytes, '\0');
  for (std::size_t k = 0; k < bytes.size(); k += 4) {
    const std::uint32_t r = random();
    for (std::size_t j = 0; j < 4 && k + j < bytes.size(); ++j)
      bytes[k + j] = static_cast<char>(r >> (8 * j));
  }
  // The closing boundary follows this text directly, so base64_lines must end with a line break
  // for the boundary to start its own line.
  const std::string wrapped = base64_lines(bytes);
  return head + "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" + plain(body) +
         "\r\n--mix\r\nContent-Type: application/pdf; name=\"piece.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"piece.pdf\"\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\n" +
         wrapped + "--mix--\r\n";
}

}  // namespace zx::bench
