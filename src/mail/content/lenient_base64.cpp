/*
 * Decodes base64 in pieces, on two paths: decode_whole_groups takes clean runs four characters at
 * a time, and take_char handles the rest one by one, carrying an unfinished group from one feed to
 * the next in bits_ and group_length_. feed returns to the fast path whenever no group is open.
 * finish must come last: it flushes the open group and moves the buffer out.
 */
#include "mail/content/lenient_base64.hpp"

#include <array>

namespace zx::mail {
namespace {

// Both marks have the top bit set while alphabet values stop at 63, so one test on the combined
// values of a group finds any character that needs the slow path.
constexpr std::uint8_t kSkipped = 0x80;
constexpr std::uint8_t kPad = 0x81;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kSkipped);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  table['='] = kPad;
  return table;
}

constexpr std::array<std::uint8_t, 256> kValues = make_table();

// Whole groups of four alphabet characters, the common case, three bytes each. Stops before the
// first group holding anything else (a line break, padding, a stray byte).
char* decode_whole_groups(const unsigned char*& in, const unsigned char* end, char* out) {
  while (end - in >= 4) {
    const std::uint32_t a = kValues[in[0]], b = kValues[in[1]], c = kValues[in[2]], d = kValues[in[3]];
    if (((a | b | c | d) & kSkipped) != 0) break;
    // TWFu gives 19, 22, 5 and 46, joined to 0x4D616E: the bytes of Man.
    const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
    out[0] = static_cast<char>(group >> 16);
    out[1] = static_cast<char>(group >> 8);
    out[2] = static_cast<char>(group);
    in += 4;
    out += 3;
  }
  return out;
}

}  // namespace

LenientBase64Decoder::LenientBase64Decoder(std::size_t encoded_size) {
  out_.reserve(encoded_size / 4 * 3 + 3);
}

// A short group's bits, when they hold whole bytes: 12 bits one byte, 18 bits two.
char* LenientBase64Decoder::flush_short_group(char* out) {
  // The bits short of a whole byte are dropped: TQ leaves 19 and 16, together 1232, and 1232 >> 4
  // is 77, the letter M.
  if (group_length_ == 2) {
    *out++ = static_cast<char>(bits_ >> 4);
  } else if (group_length_ == 3) {
    *out++ = static_cast<char>(bits_ >> 10);
    *out++ = static_cast<char>(bits_ >> 2);
  }
  bits_ = 0;
  group_length_ = 0;
  return out;
}

char* LenientBase64Decoder::take_char(unsigned char c, char* out) {
  const std::uint8_t value = kValues[c];
  if (value == kPad) {
    if (group_length_ == 3 || (group_length_ == 2 && pad_started_)) {
      ended_ = true;
      return flush_short_group(out);
    }
    // Remembers a first = after two characters; at another length the = is skipped. Skipped
    // characters leave the mark alone, so a line break between the two = still ends the data,
    // while an alphabet character clears it.
    pad_started_ = group_length_ == 2;
    return out;
  }
  if (value == kSkipped) return out;
  pad_started_ = false;
  bits_ = bits_ << 6 | value;
  if (++group_length_ < 4) return out;
  out[0] = static_cast<char>(bits_ >> 16);
  out[1] = static_cast<char>(bits_ >> 8);
  out[2] = static_cast<char>(bits_);
  bits_ = 0;
  group_length_ = 0;
  return out + 3;
}

void LenientBase64Decoder::feed(std::string_view piece) {
  if (ended_ || piece.empty()) return;
  const std::size_t before = out_.size();
  // Every four characters give at most three bytes, and a group begun in an earlier piece at most
  // three more.
  out_.resize_and_overwrite(before + piece.size() / 4 * 3 + 3, [&](char* buffer, std::size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* end = in + piece.size();
    char* out = buffer + before;
    while (in < end && !ended_) {
      if (group_length_ == 0) {
        out = decode_whole_groups(in, end, out);
        if (in == end) break;
      }
      out = take_char(*in++, out);
    }
    // The returned length cuts the string to what was written, so the size asked for only has to
    // be an upper bound.
    return static_cast<std::size_t>(out - buffer);
  });
}

std::string LenientBase64Decoder::finish() && {
  if (!ended_) {
    const std::size_t before = out_.size();
    out_.resize_and_overwrite(before + 2, [&](char* buffer, std::size_t) {
      return static_cast<std::size_t>(flush_short_group(buffer + before) - buffer);
    });
  }
  return std::move(out_);
}

std::string decode_base64_leniently(std::string_view encoded) {
  LenientBase64Decoder decoder(encoded.size());
  decoder.feed(encoded);
  return std::move(decoder).finish();
}

}  // namespace zx::mail
