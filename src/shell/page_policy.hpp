#pragma once
// The content-security policy sent with every HTML page of the local origin.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zx::shell {

// The configured policy. IPC travels through the web view's message handler, so no http origin is
// opened to the pages.
inline constexpr std::string_view kBasePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' data: blob:; connect-src ipc:; frame-src 'self' data: blob:; object-src 'none'; "
    "form-action 'none'; base-uri 'none'";

// "'sha256-" + base64 of the SHA-256 of the script with CR LF read as LF + "'".
std::string script_hash_source(std::string_view script_text);

// The base policy with the script hashes appended to script-src (after 'self', added when missing).
std::string html_page_policy(std::string_view base_policy, std::span<const std::string> script_hashes);

// The hash sources of a page's inline scripts (script elements without a src attribute), in document
// order, each over the text between the element's tags as stored.
std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace zx::shell
