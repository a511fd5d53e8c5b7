/*
 * Decides what becomes of a URL a page asks for: load it in the view, open it outside or refuse
 * it. Both decisions parse the URL and end in Block, so whatever no rule names is refused.
 * Navigation in the view lets the local page through, which a new window does not, and only a new
 * window may send tel and mailto outside.
 */
#include "shell/navigation_policy.hpp"

#include <glib.h>

#include <memory>
#include <string>

#include "shell/page_origin.hpp"

namespace zx::shell {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Parsed as written: nothing is decoded or normalised, so what the policy sees is what was asked.
UriPtr parse(std::string_view url) {
  const std::string text(url);
  return UriPtr(g_uri_parse(text.c_str(),
                            static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD), nullptr));
}

bool is_empty(const char* text) {
  return text == nullptr || *text == '\0';
}

bool has_host(const GUri* uri) {
  return !is_empty(g_uri_get_host(const_cast<GUri*>(uri)));
}

// A blob URL carries its maker's origin in its path, so the path is checked as a URL of its own.
bool is_blob_of_local_page(const GUri* uri) {
  if (std::string_view(g_uri_get_scheme(const_cast<GUri*>(uri))) != "blob") return false;
  return is_local_app_url(g_uri_get_path(const_cast<GUri*>(uri)));
}

}  // namespace

bool is_local_app_url(std::string_view url) {
  const UriPtr uri = parse(url);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri.get());
  // A port of -1 means none was written. An empty password, as in user:@, still counts as one,
  // hence the test for null.
  return std::string_view(g_uri_get_scheme(uri.get())) == kPageScheme && host != nullptr &&
         std::string_view(host) == kPageHost && g_uri_get_port(uri.get()) == -1 &&
         is_empty(g_uri_get_user(uri.get())) && g_uri_get_password(uri.get()) == nullptr;
}

bool is_plain_https(std::string_view url) {
  const UriPtr uri = parse(url);
  if (!uri || std::string_view(g_uri_get_scheme(uri.get())) != "https") return false;
  const int port = g_uri_get_port(uri.get());
  // Port 443 written out passes, 8443 does not.
  return is_empty(g_uri_get_user(uri.get())) && g_uri_get_password(uri.get()) == nullptr &&
         (port == -1 || port == 443);
}

NavigationDecision decide_navigation(std::string_view url) {
  if (url == "about:blank" || url == "about:srcdoc") return NavigationDecision::Allow;
  const UriPtr uri = parse(url);
  if (!uri) return NavigationDecision::Block;
  if (is_local_app_url(url) || is_blob_of_local_page(uri.get())) return NavigationDecision::Allow;
  // https:x parses without a host and passes is_plain_https, so the host is tested apart.
  if (is_plain_https(url) && has_host(uri.get())) return NavigationDecision::OpenExternal;
  return NavigationDecision::Block;
}

NavigationDecision decide_new_window(std::string_view url) {
  const UriPtr uri = parse(url);
  if (!uri) return NavigationDecision::Block;
  if (is_plain_https(url) && has_host(uri.get())) return NavigationDecision::OpenExternal;
  const std::string_view scheme = g_uri_get_scheme(uri.get());
  if (scheme == "tel" || scheme == "mailto") return NavigationDecision::OpenExternal;
  return NavigationDecision::Block;
}

}  // namespace zx::shell
