/*
 * Decides which URLs a cloud request may go to by comparing parsed URLs with the fixed host and
 * tenant zone that the caller passes in. The functions share no state and report a refusal as a
 * value: InvalidUrl for malformed text, ForbiddenOrigin for a URL that parses but points
 * elsewhere. Two roads lead to a request URL: cloud_endpoint_url joins a checked path to the fixed
 * host, and validate_cloud_url joins one to the host of a checked tenant base. Both check the path
 * before joining and the parsed result afterwards, so neither relies on string building alone.
 */
#include "mail/kelvo/kelvo_cloud_origin.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"

// Build settings (cmake/engine-libs/kelvo-cloud.cmake); a build without them has no cloud service.
#ifndef ZX_KELVO_CLOUD_HOST
#define ZX_KELVO_CLOUD_HOST ""
#endif
#ifndef ZX_KELVO_TENANT_ZONE
#define ZX_KELVO_TENANT_ZONE ""
#endif

namespace zx::mail {
namespace {

constexpr std::size_t kMaxLabelLength = 63;

CloudClientError invalid_url(std::string_view text) {
  return {CloudClientError::Kind::InvalidUrl, std::string(text)};
}

CloudClientError forbidden_origin(std::string_view text) {
  return {CloudClientError::Kind::ForbiddenOrigin, std::string(text)};
}

bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Walks code points, not bytes, because a UTF-8 continuation byte can look like a control: "Å" is
// C3 85, and 85 alone would be refused. next_code_point moves pos forward, so the loop has no step
// of its own.
bool has_control_or_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = core::next_code_point(text, pos);
    if (is_control(cp) || core::is_unicode_white_space(cp)) return true;
  }
  return false;
}

// A port or user information is refused even when the host matches.
bool is_plain_https(const core::Url& url) {
  return url.scheme == "https" && !url.port && !url.has_credentials();
}

bool is_label_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::expected<core::Url, CloudClientError> parse(std::string_view text) {
  auto url = core::parse_url(text);
  if (!url) return std::unexpected(invalid_url(url.error()));
  return std::move(*url);
}

}  // namespace

// Hosts are compared byte for byte further down, so upper-case letters in a build setting are
// folded here.
KelvoCloudOrigin built_in_kelvo_cloud_origin() {
  return {core::ascii_lower(ZX_KELVO_CLOUD_HOST), core::ascii_lower(ZX_KELVO_TENANT_ZONE)};
}

std::string fmt_cloud_client_error(const CloudClientError& error) {
  switch (error.kind) {
    case CloudClientError::Kind::InvalidUrl:
      return fmt::format("URL invalide : {}", error.detail);
    case CloudClientError::Kind::ForbiddenOrigin:
      return fmt::format("origine interdite pour le client Cloud : {}", error.detail);
    case CloudClientError::Kind::HttpClientBuild:
      return fmt::format("construction du client HTTP echouee : {}", error.detail);
    case CloudClientError::Kind::HttpRequest:
      return fmt::format("erreur requete HTTP : {}", error.detail);
  }
  // Reached only when kind holds a value outside the enumerators, as the switch covers the named
  // ones.
  return error.detail;
}

std::string fixed_origin_text(const KelvoCloudOrigin& origin) {
  return "https://" + origin.fixed_host;
}

std::expected<void, CloudClientError> validate_cloud_path(std::string_view path) {
  // The search for ".." covers the whole text, query included, so "/a..b" and "/x?y=.." are
  // refused as well as "/a/../b".
  const bool refused = path.empty() || path.front() != '/' || (path.size() > 1 && path.starts_with("//")) ||
                       path.find("..") != std::string_view::npos || has_control_or_white_space(path);
  if (refused) return std::unexpected(invalid_url(path));
  return {};
}

std::expected<core::Url, CloudClientError> parse_fixed_origin_url(const KelvoCloudOrigin& origin,
                                                                  std::string_view text) {
  auto url = parse(text);
  if (!url) return url;
  // The host must equal the fixed host in full; a subdomain of it fails.
  const bool on_fixed_host = url->host_kind == core::Url::HostKind::Domain && !origin.fixed_host.empty() &&
                             url->host == origin.fixed_host;
  if (!is_plain_https(*url) || !on_fixed_host) return std::unexpected(forbidden_origin(text));
  return url;
}

std::expected<core::Url, CloudClientError> cloud_endpoint_url(const KelvoCloudOrigin& origin,
                                                              std::string_view path) {
  if (auto checked = validate_cloud_path(path); !checked) return std::unexpected(checked.error());
  return parse_fixed_origin_url(origin, fixed_origin_text(origin) + std::string(path));
}

bool is_tenant_host(const KelvoCloudOrigin& origin, std::string_view host) {
  if (origin.tenant_zone.empty()) return false;
  // With the zone "kelvo.example" the suffix is ".kelvo.example", 14 characters;
  // "acme.kelvo.example" has 18, which leaves the label "acme". The leading dot keeps
  // "mykelvo.example" out, and as a dot is no label character, "a.b.kelvo.example" fails too.
  const std::string suffix = "." + origin.tenant_zone;
  if (!host.ends_with(suffix)) return false;
  const std::string_view label = host.substr(0, host.size() - suffix.size());
  if (label.empty() || label.size() > kMaxLabelLength) return false;
  if (label.front() == '-' || label.back() == '-' || label == "localhost") return false;
  return std::all_of(label.begin(), label.end(), is_label_character);
}

std::expected<core::Url, CloudClientError> parse_tenant_base_url(const KelvoCloudOrigin& origin,
                                                                 std::string_view text) {
  const std::string_view trimmed = core::trim(text);
  if (trimmed.empty() || has_control_or_white_space(trimmed)) return std::unexpected(invalid_url(text));
  auto url = parse(trimmed);
  if (!url) return url;
  const bool bare = (url->path.empty() || url->path == "/") && !url->query && !url->fragment;
  const bool known_host =
      url->host_kind == core::Url::HostKind::Domain &&
      ((!origin.fixed_host.empty() && url->host == origin.fixed_host) || is_tenant_host(origin, url->host));
  if (!is_plain_https(*url) || !bare || !known_host) return std::unexpected(forbidden_origin(text));
  return url;
}

std::expected<core::Url, CloudClientError> validate_cloud_url(const KelvoCloudOrigin& origin,
                                                              std::string_view tenant_base,
                                                              std::string_view path) {
  auto base = parse_tenant_base_url(origin, tenant_base);
  if (!base) return base;
  if (auto checked = validate_cloud_path(path); !checked) return std::unexpected(checked.error());
  // Only the host is taken from the base. The leading "/" that the path check demands ends the
  // host, so the path cannot lengthen it.
  const std::string text = fmt::format("https://{}{}", base->host, path);
  auto url = parse(text);
  if (!url) return url;
  if (!is_plain_https(*url) || url->host != base->host) return std::unexpected(forbidden_origin(text));
  return url;
}

}  // namespace zx::mail
