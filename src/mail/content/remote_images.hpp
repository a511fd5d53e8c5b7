#pragma once
// The two entry points of the sanitiser.
#include <string>
#include <string_view>

#include "mail/content/html_sanitizer.hpp"

namespace zx::mail {

// For HTML that must load nothing from the network (signatures, the image proxy's last pass): image
// sources survive only as inline data: images or cid: references.
std::string sanitize_html(std::string_view html);

// For message bodies: remote image sources survive sanitising but are moved to
// "data-zx-remote-src" and counted, so the user can choose to load them later. Done on the parsed
// tree, so no attribute text can hide a live source from the count.
SanitizedHtml sanitize_and_block_remote_images(std::string_view html);

}  // namespace zx::mail
