/*
 * Decides whether an image address may be fetched, from its text alone and without resolving
 * names. validate_image_proxy_url takes the URL apart and runs its checks in a fixed order, the
 * first failure giving the error text. A host written as an IP address goes on to
 * is_forbidden_proxy_ip, which picks the IPv4 or IPv6 rules by the address family. No state is
 * kept besides the constant tables.
 */
#include "mail/content/image_proxy_url.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace zx::mail {
namespace {

using core::IpAddress;

// Fills the address from the left and leaves the rest zero: {0xFE, 0x80} gives fe80::. Takes at
// most 16 bytes, since the index is not checked.
IpAddress v6_prefix(std::initializer_list<std::uint8_t> leading) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t i = 0;
  for (std::uint8_t b : leading) bytes[i++] = b;
  return IpAddress::v6(bytes);
}

bool is_forbidden_v4(const IpAddress& address) {
  static const std::pair<std::uint32_t, unsigned> kNetworks[] = {
      {0x00000000, 8},   // 0.0.0.0/8, "this network"
      {0x0A000000, 8},   // 10.0.0.0/8
      {0x64400000, 10},  // 100.64.0.0/10, carrier-grade NAT
      {0x7F000000, 8},   // 127.0.0.0/8
      {0xA9FE0000, 16},  // 169.254.0.0/16
      {0xAC100000, 12},  // 172.16.0.0/12
      {0xC0000000, 24},  // 192.0.0.0/24, protocol assignments
      {0xC0A80000, 16},  // 192.168.0.0/16
      {0xC6120000, 15},  // 198.18.0.0/15, benchmarking
      {0xE0000000, 4},   // 224.0.0.0/4, multicast
      {0xF0000000, 4},   // 240.0.0.0/4, reserved, with 255.255.255.255
  };
  for (const auto& [network, bits] : kNetworks)
    if (address.in_network(IpAddress::v4(network), bits)) return true;
  return false;
}

bool is_forbidden_v6(const IpAddress& address) {
  // Must be asked as well as the table: the ::/96 entry does not cover mapped addresses, whose
  // eleventh and twelfth bytes are 0xFF.
  if (const auto inner = address.mapped_v4()) return is_forbidden_v4(*inner);
  static const std::pair<IpAddress, unsigned> kNetworks[] = {
      {v6_prefix({}), 96},                        // ::/96: ::, ::1 and IPv4-compatible forms
      {v6_prefix({0x00, 0x64, 0xFF, 0x9B}), 96},  // 64:ff9b::/96, NAT64
      {v6_prefix({0x20, 0x02}), 16},              // 2002::/16, 6to4
      {v6_prefix({0xFC}), 7},                     // fc00::/7, unique local
      {v6_prefix({0xFE, 0x80}), 10},              // fe80::/10, link-local
      {v6_prefix({0xFE, 0xC0}), 10},              // fec0::/10, site-local
      {v6_prefix({0xFF}), 8},                     // ff00::/8, multicast
  };
  for (const auto& [network, bits] : kNetworks)
    if (address.in_network(network, bits)) return true;
  return false;
}

bool is_local_host_name(std::string_view host) {
  // Lower case first, as the comparisons are exact: Printer.LOCAL must be refused too.
  const std::string lower = core::ascii_lower(host);
  return lower == "localhost" || lower.ends_with(".localhost") || lower.ends_with(".local") ||
         lower.ends_with(".internal");
}

}  // namespace

bool is_forbidden_proxy_ip(const IpAddress& address) {
  return address.family == IpAddress::Family::V4 ? is_forbidden_v4(address) : is_forbidden_v6(address);
}

std::expected<core::Url, std::string> validate_image_proxy_url(std::string_view text) {
  auto url = core::parse_url(core::trim(text));
  if (!url) return std::unexpected("URL image invalide");
  if (url->scheme != "http" && url->scheme != "https") return std::unexpected("Protocole image interdit");
  if (url->has_credentials()) return std::unexpected("Identifiants dans URL image interdits");
  if (url->host.empty()) return std::unexpected("Hote image absent");
  if (is_local_host_name(url->host)) return std::unexpected("Hote local interdit pour le proxy d'images");
  // The URL reader has already turned every numeric host form ("0x7f.1", "2130706433") into the
  // address it stands for.
  if (url->ip && is_forbidden_proxy_ip(*url->ip))
    return std::unexpected("Adresse IP privee ou loopback interdite");
  // Dereferencing gives an lvalue, so without the move the URL would be copied.
  return std::move(*url);
}

}  // namespace zx::mail
