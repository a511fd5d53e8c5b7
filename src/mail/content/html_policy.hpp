#pragma once
// What the mail sanitiser keeps: allow-lists of elements and attributes, URL schemes, and the
// attribute filter that decides image sources and links. Pure functions; none fails.
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// Elements kept (with their allowed attributes) when sanitising.
bool is_allowed_html_element(std::string_view element);
// Elements dropped together with everything inside them.
bool is_html_element_removed_with_content(std::string_view element);
// Attribute allowed by the element's own list or by the list for every element.
bool is_allowed_html_attribute(std::string_view element, std::string_view attribute);
// Attributes whose value is a URL and so passes the scheme check.
bool is_url_html_attribute(std::string_view attribute);
// Scheme check of a URL-valued attribute: an allowed scheme, or no scheme (relative URL).
bool has_allowed_url_scheme(std::string_view url);

inline constexpr std::string_view kLinkRel = "noopener noreferrer";
inline constexpr std::string_view kRemoteSrcAttribute = "data-zx-remote-src";

// The value to keep (possibly trimmed), or none to drop the attribute.
std::optional<std::string> filter_html_attribute(bool allow_remote, std::string_view element,
                                                 std::string_view attribute, std::string_view value);

// Reverses the serialiser's escapes in an attribute value, one replacement after the other.
std::string decode_html_attribute(std::string_view text);

// An http or https URL (nothing else is checked here).
bool is_acceptable_remote_image_url(std::string_view url);

// A base64 data: URL of one of the accepted image types.
bool is_allowed_data_image(std::string_view url);

// The canonical type of an accepted image type (parameters ignored), or none.
std::optional<std::string> is_allowed_image_mime(std::string_view mime);

}  // namespace zx::mail
