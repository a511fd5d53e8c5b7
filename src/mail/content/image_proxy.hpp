#pragma once
// The remote-image proxy: fetches the blocked remote images of a sanitised message body in the
// backend and writes them into the HTML as data: URLs, so that the page itself never contacts a
// sender's server.
//
// Runs on the caller's thread; the requests go one after another, each bounded by 6 s to connect and
// 12 s in all, at most 20 per call. Every connection, first request and redirects alike, is checked
// against the forbidden addresses before it is opened.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/ip_address.hpp"
#include "core/url.hpp"

namespace zx::mail {

// What reaches the network, fixed in production; tests give a loopback policy and connect-to rules.
struct ImageProxyNetwork {
  // Default: every address that `is_forbidden_proxy_ip` does not forbid.
  core::http::AddressPolicy address_policy;
  core::http::Overrides overrides;
};

// The distinct decoded URLs of the `data-zx-remote-src` attributes, in order of first appearance.
std::vector<std::string> list_blocked_image_urls(std::string_view html);

// The HTML with every image that could be fetched inlined, after a last `sanitize_html` pass (which
// also drops the remote references of the images that were not). Per-image failures only leave that
// image out; the one error is "Initialisation proxy images echouee : {}".
std::expected<std::string, std::string> proxy_remote_images(std::string_view html,
                                                            const ImageProxyNetwork& network = {});

// Which remote image addresses the image proxy may fetch.

// Private, loopback, link-local, multicast and otherwise reserved addresses, which no image of a
// message may make the program reach: besides the usual private ranges also 0.0.0.0/8, 100.64.0.0/10,
// 192.0.0.0/24, 198.18.0.0/15, 240.0.0.0/4, the IPv4-compatible ::/96, NAT64 64:ff9b::/96, 6to4
// 2002::/16, site-local fec0::/10, and IPv4-mapped forms of the forbidden IPv4 addresses.
bool is_forbidden_proxy_ip(const core::IpAddress& address);

// The checks on an image URL before it is fetched (and on the final URL after redirects); the error
// is one of the French texts "URL image invalide", "Protocole image interdit", "Identifiants dans
// URL image interdits", "Hote image absent", "Hote local interdit pour le proxy d'images",
// "Adresse IP privee ou loopback interdite". Host names are not resolved here; the connection check
// of the proxy's HTTP client covers the addresses they resolve to.
std::expected<core::Url, std::string> validate_image_proxy_url(std::string_view text);

}  // namespace zx::mail
