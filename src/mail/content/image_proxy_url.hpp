#pragma once
// Which remote image addresses the image proxy may fetch.
#include <expected>
#include <string>
#include <string_view>

#include "core/ip_address.hpp"
#include "core/url.hpp"

namespace zx::mail {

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
