/*
 * Recognises a link given to the program at launch by parsing its single argument, and a link
 * meant for the composer by comparing the text before the first colon.
 */
#include "shell/deep_link.hpp"

#include <glib.h>

#include <array>

#include "core/text.hpp"

namespace zx::shell {
namespace {

constexpr std::array<std::string_view, 2> kDeepLinkSchemes{"mailto", "zerbanix-mail"};

std::optional<std::string> url_scheme(std::string_view text) {
  const std::string url(text);
  GUri* uri = g_uri_parse(url.c_str(),
                          static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (uri == nullptr) return std::nullopt;
  // GLib gives the scheme in lower case, so "MAILTO:x" matches the lower-case list as well.
  std::string scheme = g_uri_get_scheme(uri);
  g_uri_unref(uri);
  return scheme;
}

}  // namespace

std::optional<std::string> deep_link_from_args(std::span<const std::string> args) {
  if (args.size() != 2) return std::nullopt;
  const std::optional<std::string> scheme = url_scheme(args[1]);
  if (!scheme) return std::nullopt;
  for (std::string_view known : kDeepLinkSchemes) {
    if (*scheme == known) return args[1];
  }
  return std::nullopt;
}

bool has_mailto_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  // Without a colon find gives npos, which is not 6, so substr is not reached.
  return colon == 6 && core::ascii_lower(url.substr(0, colon)) == "mailto";
}

}  // namespace zx::shell
