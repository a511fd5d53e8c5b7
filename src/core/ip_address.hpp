#pragma once
// IP addresses as the URL rules read them, and as a socket reports them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace zx::core {

struct IpAddress {
  enum class Family { V4, V6 };
  Family family = Family::V4;
  // V4 uses the first four bytes; network byte order throughout.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(std::uint32_t host_order);
  static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);

  std::uint32_t v4_value() const;  // host order; only for V4
  // The IPv4 address inside ::ffff:0:0/96, if this is such an address.
  std::optional<IpAddress> mapped_v4() const;
  // True when the first `prefix_bits` bits equal those of `network` (same family).
  bool in_network(const IpAddress& network, unsigned prefix_bits) const;

  // "127.0.0.1", or the compressed lower-case IPv6 form without brackets ("::ffff:a00:1").
  std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Whether a host text "ends in a number" in the URL rules' sense, that is whether the URL rules read it
// as an IPv4 address (in decimal, octal or hexadecimal parts, with 1 to 4 parts) rather than a name.
bool host_ends_in_number(std::string_view host);

// The URL rules' IPv4 reading: "127.1", "0x7f.0.0.1", "017700000001" and "2130706433" are all
// 127.0.0.1. None when the text is not such an address (or a part is out of range).
std::optional<IpAddress> parse_ipv4_host(std::string_view host);

// An IPv6 address as written between brackets in a URL (the brackets not included), with "::"
// compression and a dotted IPv4 tail. No zone identifier.
std::optional<IpAddress> parse_ipv6(std::string_view text);

// An IPv4 literal in the strict four-decimal-parts form, or an IPv6 literal with or without brackets.
std::optional<IpAddress> parse_ip_literal(std::string_view text);

// The address of an AF_INET or AF_INET6 socket address; none for any other family.
std::optional<IpAddress> ip_from_sockaddr(const sockaddr* address);

}  // namespace zx::core
