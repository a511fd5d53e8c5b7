/*
 * Parses, compares and prints IPv4 and IPv6 addresses. Bytes are held in network order for both
 * families, an IPv4 address using the first four. There are two ways to read IPv4 text: a lenient
 * one for URL hosts, with short, octal and hexadecimal forms, and a strict dotted one for
 * literals. Addresses taken from a socket structure end up in the same type, so network checks
 * work alike on all of them.
 */
#include "core/ip_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zx::core {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives one part more than there are dots, empty ones included: "1..2" gives "1", "" and "2". The
// result is never empty, so callers may use back() on it directly.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 host: "0x" hexadecimal, leading "0" octal, else decimal. Values are capped
// just above 2^32 so that overflow cannot wrap into a valid address.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" with nothing after it passes and counts as 0. A single "0" is too short for either prefix
  // and stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    // Digits are checked against the radix, so "08" fails as octal instead of being read as 8.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // A capped value stays capped: multiplying it by at least 8 keeps it above the limit, and 2^32
    // times 16 still fits in 64 bits.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

}  // namespace

IpAddress IpAddress::v4(std::uint32_t host_order) {
  IpAddress address;
  address.family = Family::V4;
  // Highest byte first: 0xC0000201 becomes 192, 0, 2, 1.
  for (int i = 0; i < 4; ++i) address.bytes[i] = static_cast<std::uint8_t>(host_order >> (24 - 8 * i));
  return address;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress address;
  address.family = Family::V6;
  address.bytes = bytes;
  return address;
}

// The inverse of v4, meant for IPv4 addresses; on IPv6 it would give just the first four bytes.
std::uint32_t IpAddress::v4_value() const {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

std::optional<IpAddress> IpAddress::mapped_v4() const {
  if (family != Family::V6) return std::nullopt;
  for (int i = 0; i < 10; ++i)
    if (bytes[i] != 0) return std::nullopt;
  if (bytes[10] != 0xFF || bytes[11] != 0xFF) return std::nullopt;
  IpAddress inner;
  std::memcpy(inner.bytes.data(), bytes.data() + 12, 4);
  return inner;
}

bool IpAddress::in_network(const IpAddress& network, unsigned prefix_bits) const {
  if (family != network.family) return false;
  for (unsigned bit = 0; bit < prefix_bits; ++bit) {
    const unsigned mask = 0x80u >> (bit % 8);
    if ((bytes[bit / 8] & mask) != (network.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

std::string IpAddress::to_string() const {
  if (family == Family::V4) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
  }
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // The first longest run of two or more zero pieces is written "::".
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs, and starting from length 1 leaves a
    // single zero piece written out. 2001:db8:0:0:1:0:0:1 prints as "2001:db8::1:0:0:1".
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j;
  }
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written one colon, so a second one completes "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    unsigned value = pieces[i];
    // Runs at least once so that a zero piece prints as "0".
    do {
      piece.insert(piece.begin(), kHex[value & 0xF]);
      value >>= 4;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

bool host_ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four numbers, the last one filling all bytes the others leave. "127.1" gives 127
// shifted by 24 plus 1, which is 127.0.0.1.
std::optional<IpAddress> parse_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number's limit is 2^32 for one part, 2^24 for two and 256 for four. A capped 2^32
  // therefore fails even when it stands alone.
  const std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return IpAddress::v4(static_cast<std::uint32_t>(value));
}

std::optional<IpAddress> parse_ipv6(std::string_view text) {
  // inet_pton follows the same grammar for what a URL may carry, minus zone identifiers, which it
  // refuses too; the copy gives it the terminating zero it needs.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) != 1) return std::nullopt;
  return IpAddress::v6(bytes);
}

std::optional<IpAddress> parse_ip_literal(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    return parse_ipv6(text.substr(1, text.size() - 2));
  if (text.find(':') != std::string_view::npos) return parse_ipv6(text);
  if (text.empty() || text.size() > 15) return std::nullopt;
  const std::string copy(text);
  std::array<std::uint8_t, 4> bytes{};
  if (inet_pton(AF_INET, copy.c_str(), bytes.data()) != 1) return std::nullopt;
  IpAddress address;
  std::memcpy(address.bytes.data(), bytes.data(), 4);
  return address;
}

// The family decides how many bytes are read, so the caller must supply a structure of that
// family's full size. Copying it out avoids reading through a pointer of the wrong type. Other
// families and null give no address.
std::optional<IpAddress> ip_from_sockaddr(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    return IpAddress::v4(ntohl(in.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6.sin6_addr, 16);
    return IpAddress::v6(bytes);
  }
  return std::nullopt;
}

}  // namespace zx::core
