#include "shell/page_policy.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>

namespace zx::shell {
namespace {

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

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) out += " " + source;
  }
  return out;
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// True when the attribute text of a start tag names a src attribute.
bool names_src(std::string_view attributes) {
  const std::string lower = lower_case(attributes);
  for (std::size_t at = lower.find("src"); at != std::string::npos; at = lower.find("src", at + 1)) {
    const bool starts_word = at == 0 || g_ascii_isspace(lower[at - 1]);
    const std::size_t after = lower.find_first_not_of(" \t\r\n", at + 3);
    if (starts_word && (after == std::string::npos || lower[after] == '=' || lower[after] == '>'))
      return true;
  }
  return false;
}

}  // namespace

std::string script_hash_source(std::string_view script_text) {
  const std::string text = with_lf_line_ends(script_text);
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest.data(), length), &g_free);
  return "'sha256-" + std::string(base64.get()) + "'";
}

std::string html_page_policy(std::string_view base_policy, std::span<const std::string> script_hashes) {
  std::vector<Directive> directives = parse_policy(base_policy);
  if (script_hashes.empty()) return write_policy(directives);
  auto script_src = std::ranges::find(directives, std::string("script-src"), &Directive::name);
  if (script_src == directives.end())
    script_src = directives.insert(directives.end(), Directive{"script-src", {}});
  if (std::ranges::find(script_src->sources, std::string("'self'")) == script_src->sources.end()) {
    script_src->sources.push_back("'self'");
  }
  script_src->sources.insert(script_src->sources.end(), script_hashes.begin(), script_hashes.end());
  return write_policy(directives);
}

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
    at = close;
  }
  return hashes;
}

}  // namespace zx::shell
