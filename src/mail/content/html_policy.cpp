/*
 * Decides which elements, attributes and URLs survive when mail HTML is sanitised. Names are
 * looked up in fixed lists by exact comparison, so the list lookups expect them in lower case. A
 * URL attribute passes two checks: has_allowed_url_scheme reads the scheme as a browser would,
 * then filter_html_attribute applies narrower rules to image sources and links. Neither replaces
 * the other, since the first lets relative URLs through and the second looks only at how the value
 * begins.
 */
#include "mail/content/html_policy.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"

namespace zx::mail {
namespace {

using core::ascii_lower;
using core::trim;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The size is written out by hand. A size above the number of names would leave empty views at the
// end, and contains would then accept an empty name.
constexpr std::array<std::string_view, 75> kAllowedElements = {
    "a",          "abbr",   "acronym", "area",   "article", "aside",  "b",   "bdi",      "bdo",
    "blockquote", "br",     "caption", "center", "cite",    "code",   "col", "colgroup", "data",
    "dd",         "del",    "details", "dfn",    "div",     "dl",     "dt",  "em",       "figcaption",
    "figure",     "footer", "h1",      "h2",     "h3",      "h4",     "h5",  "h6",       "header",
    "hgroup",     "hr",     "i",       "img",    "ins",     "kbd",    "li",  "map",      "mark",
    "nav",        "ol",     "p",       "pre",    "q",       "rp",     "rt",  "rtc",      "ruby",
    "s",          "samp",   "small",   "span",   "strike",  "strong", "sub", "summary",  "sup",
    "table",      "tbody",  "td",      "th",     "thead",   "time",   "tr",  "tt",       "u",
    "ul",         "var",    "wbr"};

// The title is the document's name, not part of the letter: newsletters carry one that would
// otherwise show as the first line of the message.
constexpr std::array<std::string_view, 9> kRemovedWithContent = {
    "script", "style", "iframe", "object", "embed", "svg", "math", "noscript", "title"};

constexpr std::array<std::string_view, 2> kGlobalAttributes = {"lang", "title"};

struct ElementAttributes {
  std::string_view element;
  // Unused slots are empty views: "th" fills all seven, "bdo" only one. An eighth attribute for an
  // element needs a larger array.
  std::array<std::string_view, 7> attributes;
};

constexpr std::array<ElementAttributes, 18> kElementAttributes = {{
    {"a", {"href", "hreflang", "title"}},
    {"bdo", {"dir"}},
    {"blockquote", {"cite"}},
    {"col", {"align", "char", "charoff", "span"}},
    {"colgroup", {"align", "char", "charoff", "span"}},
    {"del", {"cite", "datetime"}},
    {"hr", {"align", "size", "width"}},
    {"img", {"align", "alt", "height", "src", "title", "width"}},
    {"ins", {"cite", "datetime"}},
    {"ol", {"start"}},
    {"q", {"cite"}},
    {"table", {"align", "char", "charoff", "summary"}},
    {"tbody", {"align", "char", "charoff"}},
    {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
    {"tfoot", {"align", "char", "charoff"}},
    {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
    {"thead", {"align", "char", "charoff"}},
    {"tr", {"align", "char", "charoff"}},
}};

// "data" passes here for the sake of inline images; filter_html_attribute then narrows it to the
// listed image types in an img src and refuses it elsewhere.
constexpr std::array<std::string_view, 5> kAllowedSchemes = {"https", "http", "mailto", "cid", "data"};

constexpr std::array<std::string_view, 5> kDataImagePrefixes = {
    "data:image/png;base64,", "data:image/jpeg;base64,", "data:image/jpg;base64,", "data:image/gif;base64,",
    "data:image/webp;base64,"};

// Compares case as it stands, so callers pass text already in lower case.
bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The URL as a browser reads it: C0 controls and spaces cut at both ends, tabs and line breaks
// dropped anywhere ("java\tscript:" is "javascript:").
std::string browser_url_form(std::string_view url) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
  // be cut as if it were a control.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && is_c0_or_space(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_c0_or_space(url.back())) url.remove_suffix(1);
  std::string out;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

bool is_allowed_html_element(std::string_view element) {
  return contains(kAllowedElements, element);
}

bool is_html_element_removed_with_content(std::string_view element) {
  return contains(kRemovedWithContent, element);
}

bool is_allowed_html_attribute(std::string_view element, std::string_view attribute) {
  if (contains(kGlobalAttributes, attribute)) return true;
  for (const ElementAttributes& entry : kElementAttributes) {
    // The first entry for an element decides, so an element's attributes must all stand in one
    // entry. The empty name is refused because it would equal the unused slots, six of them for
    // "bdo".
    if (entry.element == element) return !attribute.empty() && contains(entry.attributes, attribute);
  }
  return false;
}

// A new URL-valued attribute in kElementAttributes must be added here too, or the sanitiser skips
// the scheme check for it.
bool is_url_html_attribute(std::string_view attribute) {
  return attribute == "href" || attribute == "src" || attribute == "cite";
}

bool has_allowed_url_scheme(std::string_view url) {
  const std::string form = browser_url_form(url);
  if (form.empty() || !is_ascii_alpha(form.front())) return true;  // relative
  std::size_t i = 1;
  while (i < form.size() && is_scheme_char(form[i])) ++i;
  if (i == form.size() || form[i] != ':') return true;  // no scheme: relative
  return contains(kAllowedSchemes, ascii_lower(std::string_view(form).substr(0, i)));
}

// The attribute name is lowered here, but the element is compared as given and must already be in
// lower case.
std::optional<std::string> filter_html_attribute(bool allow_remote, std::string_view element,
                                                 std::string_view attribute, std::string_view value) {
  const std::string name = ascii_lower(attribute);
  // "on..." attributes are event handlers, while srcset and style can make a browser load remote
  // images without going through the src rules below.
  if ((name.size() >= 2 && name.starts_with("on")) || name == "srcset" || name == "style")
    return std::nullopt;

  const std::string_view trimmed = trim(value);
  const std::string lowered = ascii_lower(trimmed);
  if (element == "img" && name == "src") {
    // A relative source matches none of these and is dropped, although the scheme check lets it
    // pass.
    if (is_allowed_data_image(trimmed) || lowered.starts_with("cid:") ||
        (allow_remote && is_acceptable_remote_image_url(trimmed))) {
      // The trimmed original is returned, not the lowered copy: base64 data and URL paths depend
      // on case.
      return std::string(trimmed);
    }
    return std::nullopt;
  }
  if (element == "a" && name == "href") {
    // Links must be absolute, so "page.html" or "#top" loses its href.
    if (starts_with_any(lowered, {"https://", "http://", "mailto:"})) return std::string(trimmed);
    return std::nullopt;
  }
  // The remaining attributes are refused by prefix and otherwise keep their value untrimmed.
  if (starts_with_any(lowered, {"javascript:", "vbscript:", "data:"})) return std::nullopt;
  return std::string(value);
}

std::string decode_html_attribute(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSteps = {{
      {"&amp;", "&"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&lt;", "<"},
      {"&gt;", ">"},
  }};
  std::string current(text);
  for (const auto& [from, to] : kSteps) {
    std::string next;
    next.reserve(current.size());
    std::size_t start = 0;
    // Each step makes one pass from left to right and does not look again at what it has just
    // written. In "a&quot;b" the match is at 1, so "a" and the quote are written, start becomes 7
    // and the tail "b" follows.
    for (std::size_t at = current.find(from); at != std::string::npos; at = current.find(from, start)) {
      next.append(current, start, at - start);
      next.append(to);
      start = at + from.size();
    }
    next.append(current, start);
    current = std::move(next);
  }
  return current;
}

bool is_acceptable_remote_image_url(std::string_view url) {
  return starts_with_any(ascii_lower(trim(url)), {"https://", "http://"});
}

bool is_allowed_data_image(std::string_view url) {
  const std::string lowered = ascii_lower(trim(url));
  return std::any_of(kDataImagePrefixes.begin(), kDataImagePrefixes.end(),
                     [&](std::string_view p) { return lowered.starts_with(p); });
}

std::optional<std::string> is_allowed_image_mime(std::string_view mime) {
  // Without a semicolon find gives npos and substr takes the whole text. "image/JPG; name=x" is
  // cut to "image/jpg" and answered as "image/jpeg".
  const std::string type = ascii_lower(trim(mime.substr(0, mime.find(';'))));
  if (type == "image/png") return "image/png";
  if (type == "image/jpeg" || type == "image/jpg") return "image/jpeg";
  if (type == "image/gif") return "image/gif";
  if (type == "image/webp") return "image/webp";
  return std::nullopt;
}

}  // namespace zx::mail
