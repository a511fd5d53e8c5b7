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

// The shell's markers for nonces in page text: every occurrence of one is replaced, per response, by the
// same fresh nonce, which the policy header of that response admits.
inline constexpr std::string_view kScriptNoncePlaceholder = "zx-script-nonce-placeholder";
inline constexpr std::string_view kStyleNoncePlaceholder = "zx-style-nonce-placeholder";

struct PageNonces {
  std::vector<std::string> script;
  std::vector<std::string> style;
};

// Replaces the nonce placeholders of `page` with fresh nonces; the nonces it used, by kind.
PageNonces fill_nonce_placeholders(std::string& page);

// "'sha256-" + base64 of the SHA-256 of the script with CR LF read as LF + "'".
std::string script_hash_source(std::string_view script_text);

// The base policy with, in script-src and then style-src, 'self' (added when missing), one source per
// nonce and then the hashes (all of script kind); a directive that receives none is left as it is.
std::string html_page_policy(std::string_view base_policy, std::span<const std::string> script_hashes,
                             const PageNonces& nonces = {});

// `policy` with `sources` (space-separated) appended to its connect-src.
std::string with_connect_sources(std::string_view policy, std::string_view sources);

// The hash sources of a page's inline scripts (script elements without a src attribute), in document
// order, each over the text between the element's tags as stored.
std::vector<std::string> inline_script_hashes(std::string_view html);

}  // namespace zx::shell
