#include "mail/content/image_proxy.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "mail/content/data_url.hpp"
#include "mail/content/html_policy.hpp"
#include "mail/content/image_proxy_url.hpp"
#include "mail/content/remote_images.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
namespace http = core::http;

constexpr std::size_t kMaxUrlsPerCall = 20;
constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;
constexpr std::string_view kAcceptedTypes = "image/png,image/jpeg,image/gif,image/webp";

http::ClientSettings proxy_client_settings(const ImageProxyNetwork& network) {
  http::ClientSettings settings;
  settings.user_agent = "ZerbanixMail-ImageProxy/2.0";
  settings.connect_timeout = 6s;
  settings.total_timeout = 12s;
  settings.max_redirects = 3;
  settings.protocols = {http::Protocol::Http, http::Protocol::Https};
  settings.address_policy = network.address_policy ? network.address_policy : [](const core::IpAddress& ip) {
    return !is_forbidden_proxy_ip(ip);
  };
  return settings;
}

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// The image as a data: URL, or none when anything about it is not acceptable.
std::optional<std::string> fetch_image(http::Transport& client, const std::string& url_text) {
  const auto url = validate_image_proxy_url(url_text);
  if (!url) return std::nullopt;
  http::Request request;
  request.url = url->href();
  request.headers = {{"accept", std::string(kAcceptedTypes)}};
  request.max_body_bytes = kMaxImageBytes;  // also refuses a larger declared Content-Length
  const auto response = client.send(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  if (!validate_image_proxy_url(response->effective_url)) return std::nullopt;
  const auto content_type = response->header("content-type");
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
  if (urls.empty()) return sanitize_html(html);
  auto client = http::Client::create(proxy_client_settings(network), network.overrides);
  if (!client) return std::unexpected("Initialisation proxy images echouee : " + client.error().text);

  std::string working(html);
  const std::string attribute = std::string(kRemoteSrcAttribute) + "=\"";
  for (std::size_t i = 0; i < std::min(urls.size(), kMaxUrlsPerCall); ++i) {
    const auto data_url = fetch_image(**client, urls[i]);
    if (!data_url) continue;
    const std::string replacement = "src=\"" + *data_url + "\"";
    replace_all(working, attribute + core::html_escaped(urls[i], core::HtmlContext::QuotedAttribute) + "\"",
                replacement);
    replace_all(working, attribute + urls[i] + "\"", replacement);
  }
  return sanitize_html(working);
}

}  // namespace zx::mail
