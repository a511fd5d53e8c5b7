#pragma once
// Where the cloud service of the document-sorting product lives, and the checks that keep every
// request URL on it: a request path is checked before it is joined to the origin, and the joined URL
// is parsed again and refused unless it still has the expected scheme and host. Pure functions; any
// thread.
#include <expected>
#include <string>
#include <string_view>

#include "core/url.hpp"

namespace zx::mail {

struct KelvoCloudOrigin {
  // The service's host name, lower case; empty in a build that names no service.
  std::string fixed_host;
  // The DNS zone under which each customer has a host of its own; empty: no customer host passes.
  std::string tenant_zone;
};

// The origin this build was configured with (build settings ZX_KELVO_CLOUD_HOST and
// ZX_KELVO_TENANT_ZONE, empty by default). Tests give their own origin to the client instead.
KelvoCloudOrigin built_in_kelvo_cloud_origin();

struct CloudClientError {
  enum class Kind { InvalidUrl, ForbiddenOrigin, HttpClientBuild, HttpRequest };
  Kind kind = Kind::InvalidUrl;
  // The refused text as given, or the URL parser's or the HTTP library's description.
  std::string detail;

  bool operator==(const CloudClientError&) const = default;
};

// "URL invalide : {}", "origine interdite pour le client Cloud : {}",
// "construction du client HTTP echouee : {}" or "erreur requete HTTP : {}".
std::string fmt_cloud_client_error(const CloudClientError& error);

// "https://" + the fixed host.
std::string fixed_origin_text(const KelvoCloudOrigin& origin);

// Refuses (InvalidUrl, carrying the path as given) an empty path, one not starting with "/", one
// starting with "//", one holding ".." or a control or white-space character. Queries pass.
std::expected<void, CloudClientError> validate_cloud_path(std::string_view path);

// The URL when it is https on the fixed host, without port or user information.
std::expected<core::Url, CloudClientError> parse_fixed_origin_url(const KelvoCloudOrigin& origin,
                                                                  std::string_view text);

// The fixed origin followed by the checked path.
std::expected<core::Url, CloudClientError> cloud_endpoint_url(const KelvoCloudOrigin& origin,
                                                              std::string_view path);

// One lower-case DNS label (letters, digits, inner hyphens, not "localhost") followed by "." and the
// tenant zone.
bool is_tenant_host(const KelvoCloudOrigin& origin, std::string_view host);

// A customer's base URL: https on the fixed host or a tenant host, with nothing after the host.
std::expected<core::Url, CloudClientError> parse_tenant_base_url(const KelvoCloudOrigin& origin,
                                                                 std::string_view text);

// The checked path on the host of the checked tenant base.
std::expected<core::Url, CloudClientError> validate_cloud_url(const KelvoCloudOrigin& origin,
                                                              std::string_view tenant_base,
                                                              std::string_view path);

}  // namespace zx::mail
