/*
 * Turns the text of an absolute URL into a Url record and back into text. parse_url cleans the
 * input, reads the scheme and then decides whether an authority follows; parse_authority splits
 * off credentials and port and leaves the host to parse_host, and parse_path_query_fragment fills
 * in the rest. The scheme has to be stored first, because is_special() derives from it and steers
 * the treatment of slashes, hosts, ports and queries. Components are stored already normalised and
 * percent-encoded, so Url::href merely joins them. Errors travel up as short texts in
 * std::expected.
 */
#include "core/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/text.hpp"

namespace zx::core {
namespace {

using Fail = std::unexpected<std::string>;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is named separately because it is special but has no default port.
bool is_special_scheme(std::string_view scheme) {
  return default_port(scheme) || scheme == "file";
}

// The percent-encode sets of the URL rules, each a superset of the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets differ in more than size: Fragment covers the backtick but not "#", while Query covers
// "#" but not the backtick. "%" is in none of them, so escapes already present in the input are
// not encoded a second time.
bool in_encode_set(unsigned char c, EncodeSet set) {
  // Covers control characters, DEL and every non-ASCII byte, whatever the set.
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::C0Control) return false;
  if (set == EncodeSet::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::Query) return query;
  if (set == EncodeSet::SpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '|';
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out += '%';
      // High four bits first, then the low four: the UTF-8 bytes C3 A9 come out as %C3%A9.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// "%" is refused because the host has been percent-decoded by the time this runs: "%2541" decodes
// once to "%41", and the remaining sign is an error rather than a second round of decoding.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// UTS #46 ToASCII as the URL rules use it (non-transitional). ASCII input only needs lower-casing.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(domain);
  if (!is_valid_utf8(domain)) return Fail("host is not valid UTF-8");
  char* converted = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return Fail(std::string("international host name refused: ") + idn2_strerror(rc));
  // The result is copied into a std::string before the buffer that libidn2 allocated is released.
  std::string out = ascii_lower(converted);
  idn2_free(converted);
  return out;
}

// Stores the address and its text form, but returns the kind instead of setting it; the caller
// assigns host_kind.
Url::HostKind set_ip_host(Url& url, const IpAddress& ip) {
  url.ip = ip;
  const bool v4 = ip.family == IpAddress::Family::V4;
  url.host = v4 ? ip.to_string() : "[" + ip.to_string() + "]";
  return v4 ? Url::HostKind::Ipv4 : Url::HostKind::Ipv6;
}

// Tries three forms in turn: a bracketed IPv6 literal, an opaque host when `special` is false, and
// otherwise a domain or IPv4 address. The opaque form is neither decoded nor lower-cased.
std::expected<void, std::string> parse_host(std::string_view input, bool special, Url& url) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here, since its last character is not "]". Past this test the input has at
    // least two characters, so the size - 2 below cannot wrap.
    if (input.back() != ']') return Fail("unclosed IPv6 address");
    const auto ip = parse_ipv6(input.substr(1, input.size() - 2));
    if (!ip) return Fail("invalid IPv6 address");
    url.host_kind = set_ip_host(url, *ip);
    return {};
  }
  if (!special) {
    for (char c : input)
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return Fail("invalid host character");
    url.host = percent_encode(input, EncodeSet::C0Control);
    url.host_kind = url.host.empty() ? Url::HostKind::Empty : Url::HostKind::Opaque;
    return {};
  }
  // Decoding comes before the ASCII conversion and the character checks, so "%65xample.com"
  // becomes example.com and an escaped "/" is caught as a forbidden character.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return Fail(ascii.error());
  if (ascii->empty()) return Fail("empty host");
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return Fail("invalid host character");
  // A host that looks numeric has to parse as an IPv4 address; it does not fall back to being a
  // domain name.
  if (host_ends_in_number(*ascii)) {
    const auto ip = parse_ipv4_host(*ascii);
    if (!ip) return Fail("invalid IPv4 address");
    url.host_kind = set_ip_host(url, *ip);
    return {};
  }
  url.host = std::move(*ascii);
  url.host_kind = Url::HostKind::Domain;
  return {};
}

std::expected<void, std::string> parse_port(std::string_view text, Url& url) {
  // A colon with nothing after it is accepted and leaves the port unset.
  if (text.empty()) return {};
  if (!std::all_of(text.begin(), text.end(), is_digit)) return Fail("invalid port");
  unsigned long value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so `value` never exceeds 655359 however long the text is. Leading
    // zeros are harmless: "00080" gives 80.
    if (value > 65535) return Fail("port out of range");
  }
  // For https, 443 is left unset while 8443 is stored. A scheme without a default compares an
  // empty optional, which differs from every number, so its port is kept.
  if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
  return {};
}

std::expected<void, std::string> parse_authority(std::string_view authority, Url& url) {
  const bool special = url.is_special();
  std::string_view host_port = authority;
  // The last "@" ends the credentials: in "a@b@host" the user name is "a@b", stored as "a%40b".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    // The first colon divides the credentials, so "u:p:q" has the password "p:q", stored as
    // "p%3Aq".
    const std::size_t colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos)
      url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    if (host_port.empty()) return Fail("credentials without host");
  }
  // Colons inside brackets belong to an IPv6 address. In "[::1]:8080" the scan passes over the
  // first two and stops at index 5.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') in_brackets = true;
    if (host_port[i] == ']') in_brackets = false;
    if (host_port[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host = host_port.substr(0, colon);
  if (host.empty() && special) return Fail("empty host");
  // A scheme that is not special may have an empty host, but not together with a port or
  // credentials.
  if (host.empty() && (colon != std::string_view::npos || url.has_credentials()))
    return Fail("port or credentials without host");
  if (auto ok = parse_host(host, special, url); !ok) return ok;
  if (colon != std::string_view::npos) return parse_port(host_port.substr(colon + 1), url);
  return {};
}

bool is_single_dot(std::string_view s) {
  return s == "." || ascii_lower(s) == "%2e";
}

bool is_double_dot(std::string_view s) {
  const std::string lower = ascii_lower(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path state of the URL rules over `text` (without its leading slash), which ends at the end.
std::vector<std::string> parse_path_segments(std::string_view text, bool special) {
  std::vector<std::string> segments;
  std::string buffer;
  // Runs one step past the last character, so that the end of the text closes the final segment
  // just as a slash does.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool at_end = i == text.size();
    const bool slash = !at_end && (text[i] == '/' || (special && text[i] == '\\'));
    if (!at_end && !slash) {
      buffer += text[i];
      continue;
    }
    if (is_double_dot(buffer)) {
      // ".." at the root has nothing to remove and is ignored.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the very end leaves an empty segment, which keeps the trailing slash:
      // "a/b/.." gives "a" and "", joined as "/a/".
      if (!slash) segments.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (!slash) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(buffer, EncodeSet::Path));
    }
    buffer.clear();
  }
  return segments;
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  return out;
}

// Splits "path?query#fragment" and fills the three parts of the URL.
void parse_path_query_fragment(std::string_view rest, bool hierarchical, Url& url) {
  const bool special = url.is_special();
  // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to the
  // fragment: "p#a?b" has no query. A bare "?" or "#" stores an empty string rather than no value,
  // so href() writes the sign again.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query =
        percent_encode(rest.substr(question + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, question);
  }
  if (!hierarchical) {
    url.path = percent_encode(rest, EncodeSet::C0Control);
    return;
  }
  const bool leading_slash = !rest.empty() && (rest.front() == '/' || (special && rest.front() == '\\'));
  if (leading_slash) rest.remove_prefix(1);
  if (!special && !leading_slash && rest.empty()) return;
  url.path = join_path(parse_path_segments(rest, special));
}

// The casts to unsigned char keep UTF-8 bytes from comparing as negative and being stripped along
// with the control characters.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

std::string Url::host_unbracketed() const {
  if (host_kind == HostKind::Ipv6) return host.substr(1, host.size() - 2);
  return host;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host_kind != HostKind::None) {
    out += "//";
    // A password without a user name is still written, as ":p@".
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      // strtoul needs a terminated string, hence the two-character copy. Decoded output is not
      // scanned again.
      out += static_cast<char>(std::strtoul(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  // `rest` and `authority` below are views into this local copy, so whatever goes into the Url has
  // to be copied into its own strings.
  const std::string input = clean_input(text);
  if (input.empty() || !is_alpha(input.front())) return Fail("relative URL without a base");
  std::size_t colon = 1;
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return Fail("relative URL without a base");

  Url url;
  url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = url.is_special();
  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  // A special scheme has an authority even without slashes, so "https:example.com" names a host.
  // Other schemes need a literal "//"; "mailto:x" goes to the opaque path at the end.
  const bool has_authority = special || (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
  if (has_authority) {
    if (special) {
      while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    const std::string_view authority = rest.substr(0, end);
    if (url.scheme == "file") {
      // file URLs: a host only when one is written; "localhost" means none.
      if (auto ok = parse_host(authority, false, url); !ok) return Fail(ok.error());
      if (url.host == "localhost") url.host.clear();
      url.host_kind = url.host.empty() ? Url::HostKind::Empty : Url::HostKind::Domain;
    } else if (auto ok = parse_authority(authority, url); !ok) {
      return Fail(ok.error());
    }
    rest.remove_prefix(end);
    parse_path_query_fragment(rest, true, url);
    return url;
  }
  // With no authority, a leading slash still makes the path hierarchical: "foo:/a/../b" becomes
  // "foo:/b", while "foo:a/../b" keeps its dots.
  const bool hierarchical = !rest.empty() && rest.front() == '/';
  parse_path_query_fragment(rest, hierarchical, url);
  return url;
}

}  // namespace zx::core
