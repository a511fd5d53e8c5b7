/*
 * Finds the remote images that a sanitised body holds back, downloads them and writes them into
 * the HTML as data: URLs. proxy_remote_images drives it: list_blocked_image_urls collects the
 * distinct URLs, fetch_image downloads them through one shared client, and the matching attributes
 * in a working copy become src before the last sanitising pass. An address is checked at three
 * points: the URL before the request, the connection through the client's address policy, and the
 * final URL before its body is used.
 */
#include "mail/content/image_proxy.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"
#include "mail/content/cid_images.hpp"
#include "mail/content/html_policy.hpp"
#include "mail/content/remote_images.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
namespace http = core::http;

// Counts distinct URLs, so fifty uses of one logo take one place; a failed fetch takes a place
// too.
constexpr std::size_t kMaxUrlsPerCall = 20;
constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;
// Only a request to the server. What may come back is decided by is_allowed_image_mime on the
// reply's own content type.
constexpr std::string_view kAcceptedTypes = "image/png,image/jpeg,image/gif,image/webp";

http::ClientSettings proxy_client_settings(const ImageProxyNetwork& network) {
  http::ClientSettings settings;
  settings.user_agent = "ZerbanixMail-ImageProxy/2.0";
  settings.connect_timeout = 6s;
  settings.total_timeout = 12s;
  settings.max_redirects = 3;
  settings.protocols = {http::Protocol::Http, http::Protocol::Https};
  // A policy given by the caller replaces the default rather than adding to it, and returns true
  // for an address that may be reached, hence the negation. It governs connections only: a
  // forbidden address written in the URL itself is still refused by validate_image_proxy_url.
  settings.address_policy = network.address_policy ? network.address_policy : [](const core::IpAddress& ip) {
    return !is_forbidden_proxy_ip(ip);
  };
  return settings;
}

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement containing from is not replaced
  // again. from must not be empty, as that would match at every position.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// The image as a data: URL, or none when anything about it is not acceptable.
std::optional<std::string> fetch_image(http::Transport& client, const std::string& url_text) {
  const auto url = validate_image_proxy_url(url_text);
  if (!url) return std::nullopt;
  http::Request request;
  // Requests the parsed form that was checked, not the text as it came.
  request.url = url->href();
  request.headers = {{"accept", std::string(kAcceptedTypes)}};
  request.max_body_bytes = kMaxImageBytes;  // also refuses a larger declared Content-Length
  const auto response = client.send(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  if (!validate_image_proxy_url(response->effective_url)) return std::nullopt;
  const auto content_type = response->header("content-type");
  // A reply without a content type is refused; the type is not guessed from the bytes.
  if (!content_type || !is_visible_ascii(*content_type)) return std::nullopt;
  const auto mime = is_allowed_image_mime(*content_type);
  if (!mime || response->body.empty()) return std::nullopt;
  return make_data_url(*mime, response->body);
}

}  // namespace

std::vector<std::string> list_blocked_image_urls(std::string_view html) {
  const std::string marker = std::string(kRemoteSrcAttribute) + "=\"";
  std::vector<std::string> urls;
  std::size_t pos = 0;
  while ((pos = html.find(marker, pos)) != std::string_view::npos) {
    const std::size_t start = pos + marker.size();
    const std::size_t end = html.find('"', start);
    if (end == std::string_view::npos) break;
    // Decoded before the comparison, so one URL written with a bare ampersand and with a character
    // reference counts once. The order of first appearance decides which URLs fall within the
    // limit of 20.
    std::string url = decode_html_attribute(html.substr(start, end - start));
    if (is_acceptable_remote_image_url(url) && std::find(urls.begin(), urls.end(), url) == urls.end())
      urls.push_back(std::move(url));
    pos = end + 1;
  }
  return urls;
}

std::expected<std::string, std::string> proxy_remote_images(std::string_view html,
                                                            const ImageProxyNetwork& network) {
  const std::vector<std::string> urls = list_blocked_image_urls(html);
  // Even with nothing to fetch the HTML still gets its sanitising pass; no client is created.
  if (urls.empty()) return sanitize_html(html);
  auto client = http::Client::create(proxy_client_settings(network), network.overrides);
  if (!client) return std::unexpected("Initialisation proxy images echouee : " + client.error().text);

  std::string working(html);
  const std::string attribute = std::string(kRemoteSrcAttribute) + "=\"";
  for (std::size_t i = 0; i < std::min(urls.size(), kMaxUrlsPerCall); ++i) {
    const auto data_url = fetch_image(**client, urls[i]);
    if (!data_url) continue;
    const std::string replacement = "src=\"" + *data_url + "\"";
    // Both spellings are searched: a URL ending in ?a=1&b=2 stands in escaped HTML with a
    // character reference for the ampersand, and may also stand there bare. The closing quote in
    // the search text keeps a URL from matching the start of a longer one.
    replace_all(working, attribute + core::html_escaped(urls[i], core::HtmlContext::QuotedAttribute) + "\"",
                replacement);
    replace_all(working, attribute + urls[i] + "\"", replacement);
  }
  return sanitize_html(working);
}

namespace {

using core::IpAddress;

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
  const std::string lower = core::ascii_lower(host);
  // The leading dots make the suffixes match whole labels: printer.local is refused, mylocal is
  // not.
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
  return std::move(*url);
}

}  // namespace zx::mail
