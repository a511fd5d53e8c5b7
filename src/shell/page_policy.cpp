/*
 * Builds the content-security policy of a page and works out the sources it admits. A policy is
 * split into directives, changed as a list and written out again, so html_page_policy and
 * with_connect_sources share the same parse and write pair. Nonces are put into the page text
 * first and the same values then go to html_page_policy; other inline scripts are admitted by a
 * hash of their text. Nothing is kept between calls: the caller carries nonces and hashes from one
 * step to the next.
 */
#include "shell/page_policy.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>

#include "core/base64.hpp"
#include "core/crypto.hpp"

namespace zx::shell {
namespace {

// An HTML parser turns CR LF into LF before the browser hashes a script, so the stored text has to
// be read the same way or the hashes would differ: "a\r\nb" becomes "a\nb".
std::string with_lf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Cuts at each ';' and then at white space: the first word of a part is the name, the others its
// sources, in order. A part without a word, as between two semicolons, is skipped; a name without
// sources is kept with an empty list.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::istringstream parts{std::string(policy)};
  std::string part;
  while (std::getline(parts, part, ';')) {
    std::istringstream words(part);
    Directive directive;
    if (!(words >> directive.name)) continue;
    for (std::string word; words >> word;) directive.sources.push_back(word);
    directives.push_back(std::move(directive));
  }
  return directives;
}

// Keeps the order but makes the spacing uniform: "a  b;c;" parsed and written again gives "a b;
// c".
std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) out += " " + source;
  }
  return out;
}

// Changes ASCII letters only, so the length stays the same and an offset found in the copy is also
// right in the original; inline_script_hashes relies on this.
std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// True when the attribute text of a start tag names a src attribute.
bool names_src(std::string_view attributes) {
  const std::string lower = lower_case(attributes);
  for (std::size_t at = lower.find("src"); at != std::string::npos; at = lower.find("src", at + 1)) {
    // Both ends of the word are checked: "data-src" fails here because of the '-' before it, and
    // "srcset" fails below because an 's' follows.
    const bool starts_word = at == 0 || g_ascii_isspace(lower[at - 1]);
    const std::size_t after = lower.find_first_not_of(" \t\r\n", at + 3);
    if (starts_word && (after == std::string::npos || lower[after] == '=' || lower[after] == '>'))
      return true;
  }
  return false;
}

// Creates the directive when missing, puts 'self' first unless present, then appends the sources.
void add_sources(std::vector<Directive>& directives, const std::string& name,
                 std::span<const std::string> nonces, std::span<const std::string> hashes) {
  // Leaves even 'self' out. For style-src this matters: browsers ignore 'unsafe-inline' once the
  // list holds a nonce, so a page without a style nonce must keep its directive unchanged.
  if (nonces.empty() && hashes.empty()) return;
  auto directive = std::ranges::find(directives, name, &Directive::name);
  if (directive == directives.end()) directive = directives.insert(directives.end(), Directive{name, {}});
  if (std::ranges::find(directive->sources, std::string("'self'")) == directive->sources.end()) {
    directive->sources.push_back("'self'");
  }
  // Nonces come bare and get their quotes here; hashes already carry theirs from
  // script_hash_source.
  for (const std::string& nonce : nonces) directive->sources.push_back("'nonce-" + nonce + "'");
  directive->sources.insert(directive->sources.end(), hashes.begin(), hashes.end());
}

// 18 bytes is a multiple of three, so base64 gives 24 characters with no '=' padding.
std::string fresh_nonce() {
  std::array<unsigned char, 18> bytes{};
  core::random_fill(bytes);
  return core::base64_encode(bytes);
}

// One nonce for every occurrence of `placeholder`: the page's own policy meta element and the element
// it admits must name the same one.
std::vector<std::string> fill_placeholder(std::string& page, std::string_view placeholder) {
  std::size_t at = page.find(placeholder);
  if (at == std::string::npos) return {};
  const std::string nonce = fresh_nonce();
  // The search goes on after the nonce just written, so inserted text is not searched again.
  for (; at != std::string::npos; at = page.find(placeholder, at + nonce.size())) {
    page.replace(at, placeholder.size(), nonce);
  }
  return {nonce};
}

}  // namespace

// Changes the page in place. A second call finds no placeholder left and returns empty lists, so
// the first result must be kept for the header.
PageNonces fill_nonce_placeholders(std::string& page) {
  PageNonces nonces;
  nonces.script = fill_placeholder(page, kScriptNoncePlaceholder);
  nonces.style = fill_placeholder(page, kStyleNoncePlaceholder);
  return nonces;
}

std::string script_hash_source(std::string_view script_text) {
  const std::string text = with_lf_line_ends(script_text);
  std::array<guint8, 32> digest{};
  // Goes in as the size of the buffer and comes back as the number of bytes written, which the
  // encoding below uses.
  gsize length = digest.size();
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest.data(), length), &g_free);
  return "'sha256-" + std::string(base64.get()) + "'";
}

// With "script-src 'self'", a nonce N and a hash source H, the result is "script-src 'self'
// 'nonce-N' H".
std::string html_page_policy(std::string_view base_policy, std::span<const std::string> script_hashes,
                             const PageNonces& nonces) {
  std::vector<Directive> directives = parse_policy(base_policy);
  add_sources(directives, "script-src", nonces.script, script_hashes);
  add_sources(directives, "style-src", nonces.style, {});
  return write_policy(directives);
}

// A missing connect-src is added at the end. Sources are appended without a check for duplicates.
std::string with_connect_sources(std::string_view policy, std::string_view sources) {
  std::vector<Directive> directives = parse_policy(policy);
  auto connect = std::ranges::find(directives, std::string("connect-src"), &Directive::name);
  if (connect == directives.end())
    connect = directives.insert(directives.end(), Directive{"connect-src", {}});
  std::istringstream words{std::string(sources)};
  for (std::string word; words >> word;) connect->sources.push_back(word);
  return write_policy(directives);
}

// Tags are searched in the lowered copy, but the hash is taken from `html`, since a script's
// letter case counts. In "<script>a()</script>" the tag ends at 7 and the closing tag starts at
// 11, so the text is the 3 characters from 8. A tag left open ends the scan with the hashes found
// so far.
std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  const std::string lower = lower_case(html);
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = lower.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (!names_src(std::string_view(lower).substr(at + 7, tag_end - at - 7))) {
      hashes.push_back(script_hash_source(html.substr(tag_end + 1, close - tag_end - 1)));
    }
    // "</script" does not contain "<script", so the next search cannot match this closing tag.
    at = close;
  }
  return hashes;
}

}  // namespace zx::shell
