#pragma once
// Absolute URLs read by the WHATWG URL rules, as browsers read them: the host is lower-cased and
// turned to ASCII, IPv4 hosts in any numeric form become dotted addresses, backslashes count as
// slashes in http(s), dot segments are resolved and a scheme's default port is dropped. Only what the
// engine's callers need is kept: there is no base URL (relative references fail) and no setters.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/ip_address.hpp"

namespace zx::core {

struct Url {
  enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as in the serialised URL
  std::string password;
  HostKind host_kind = HostKind::None;
  std::string host;                     // serialised: IPv6 in brackets, domains in lower-case ASCII
  std::optional<IpAddress> ip;          // for Ipv4 and Ipv6 hosts
  std::optional<std::uint16_t> port;    // none for the scheme's default port
  std::string path;                     // "/a/b" for hierarchical URLs, the opaque text otherwise
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The host without the brackets of an IPv6 literal.
  std::string host_unbracketed() const;
  // The serialised URL.
  std::string href() const;
};

// Parses an absolute URL. Leading and trailing C0 controls and spaces are ignored, tabs and line
// breaks are removed anywhere. The error text is a short English description of the failure.
std::expected<Url, std::string> parse_url(std::string_view text);

// Percent-decodes `text` (a "%" not followed by two hexadecimal digits stays as it is).
std::string percent_decode(std::string_view text);

}  // namespace zx::core
