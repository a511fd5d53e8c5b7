/*
 * Answers requests for the local pages from the embedded assets. WebKit calls serve with the
 * context pointer given at registration; serve checks the origin, resolves the path to a key,
 * decompresses the asset and, for HTML, adds a policy header. A failure in any of these lookups
 * ends in the same not-found error.
 */
#include "shell/page_scheme.hpp"

#include <string>

#include "shell/page_origin.hpp"
#include "shell/page_policy.hpp"

namespace zx::shell {
namespace {

// WebKit does not take the error over, so it is freed here.
void fail_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The policy header of an HTML page. A page with nonce placeholders gets fresh nonces, so its header is
// made for this response; the others were made once with the context.
std::optional<std::string> page_policy_header(const AppContext& context, const std::string& key,
                                              std::string& page) {
  const PageNonces nonces = fill_nonce_placeholders(page);
  if (!nonces.script.empty() || !nonces.style.empty()) {
    return html_page_policy(page_base_policy(context, key), page_hash_sources(context, key), nonces);
  }
  if (const auto policy = context.html_policies.find(key); policy != context.html_policies.end()) {
    return policy->second;
  }
  return std::nullopt;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const char* host = nullptr;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri != nullptr) host = g_uri_get_host(uri);
  // `host` points into `uri`, so it is compared, and the path copied, before the release below. A
  // port of -1 means the URL names none.
  const bool our_host = host != nullptr && std::string_view(host) == kPageHost && g_uri_get_port(uri) == -1;
  const std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
  if (uri != nullptr) g_uri_unref(uri);
  const std::optional<std::string> key = our_host ? resolve_asset_key(context.assets, path) : std::nullopt;
  const AssetEntry* entry = key ? find_asset(context.assets, *key) : nullptr;
  std::optional<std::string> body = entry ? decode_brotli(entry->brotli) : std::nullopt;
  // A foreign origin, an unknown path and a failed decompression all leave `body` empty. Past this
  // line `key` is known to hold a value.
  if (!body) return fail_not_found(request);
  // Has to come before the length is read, as filling placeholders changes the body: a
  // 27-character script placeholder becomes a 24-character nonce, 3 bytes less each time.
  const std::optional<std::string> policy =
      key->ends_with(".html") ? page_policy_header(context, *key, *body) : std::nullopt;

  const gsize length = body->size();
  // The stream reads these bytes without copying them, so they must live as long as it does. They
  // are attached to the stream object and deleted with it; the stream's own release function does
  // nothing, or they would be freed twice.
  auto* bytes = new std::string(std::move(*body));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(length), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "zx-body", bytes,
                         [](gpointer held) { delete static_cast<std::string*>(held); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  const std::string content_type(content_type_for(*key));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Gives up this function's references only; WebKit holds its own while it reads the body.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// The context is passed as a bare pointer with no release function, so it stays the caller's. The
// const_cast only fits the C signature: serve reads it back as const.
void register_page_scheme(WebKitWebContext* web_context, const AppContext& context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &serve,
                                         const_cast<AppContext*>(&context), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        scheme.c_str());
}

}  // namespace zx::shell
