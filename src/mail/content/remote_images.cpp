/*
 * Builds a sanitiser for each call, with flags that either refuse remote image sources or admit
 * them and disarm them.
 */
#include "mail/content/remote_images.hpp"

namespace zx::mail {

std::string sanitize_html(std::string_view html) {
  return build_html_sanitizer(/*allow_remote=*/false).clean(html, /*disarm_remote_images=*/false).html;
}

SanitizedHtml sanitize_and_block_remote_images(std::string_view html) {
  return build_html_sanitizer(/*allow_remote=*/true).clean(html, /*disarm_remote_images=*/true);
}

}  // namespace zx::mail
