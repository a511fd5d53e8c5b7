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

}  // namespace zx::mail
