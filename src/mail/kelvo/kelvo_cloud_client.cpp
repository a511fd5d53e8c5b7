/*
 * Builds the HTTP client for one cloud origin and hands out the URLs to call with it. create
 * refuses an origin without a host, sets up the transport, then keeps both with the origin's text
 * form. Sending is left to callers: they take a URL from endpoint_url, where it is checked, and
 * pass it to the transport from http().
 */
#include "mail/kelvo/kelvo_cloud_client.hpp"

#include <fmt/format.h>

namespace zx::mail {
namespace {

// The connect limit holds for every client built here, while the total limit is the caller's
// choice; create passes kTotalTimeout.
constexpr std::chrono::seconds kConnectTimeout{10};
constexpr std::chrono::seconds kTotalTimeout{30};

}  // namespace

KelvoCloudService built_in_kelvo_cloud_service() {
  return {built_in_kelvo_cloud_origin(), {}};
}

std::expected<std::unique_ptr<core::http::Client>, CloudClientError> build_cloud_http_client(
    std::string user_agent, std::chrono::milliseconds total_timeout, core::http::Overrides overrides) {
  core::http::ClientSettings settings;
  settings.user_agent = std::move(user_agent);
  settings.connect_timeout = kConnectTimeout;
  settings.total_timeout = total_timeout;
  // endpoint_url checks only the first URL, so a redirect followed by the transport would reach an
  // address that no check has seen.
  settings.max_redirects = 0;
  settings.protocols = {core::http::Protocol::Https};
  auto client = core::http::Client::create(std::move(settings), std::move(overrides));
  if (!client)
    return std::unexpected(CloudClientError{CloudClientError::Kind::HttpClientBuild, client.error().text});
  return std::move(*client);
}

std::expected<KelvoCloudClient, CloudClientError> KelvoCloudClient::create(std::string_view profile,
                                                                           std::string_view version,
                                                                           KelvoCloudService service) {
  // Tested before anything is built, so no transport exists for a service that has nowhere to
  // send.
  if (service.origin.fixed_host.empty()) {
    return std::unexpected(CloudClientError{CloudClientError::Kind::HttpClientBuild,
                                            "aucun service Kelvo Cloud dans cette version"});
  }
  auto http = build_cloud_http_client(fmt::format("ZerbanixDesktop/{} ({})", version, profile), kTotalTimeout,
                                      std::move(service.overrides));
  if (!http) return std::unexpected(std::move(http.error()));
  // The text must be taken before the next statement, which moves the origin into the client.
  std::string base = fixed_origin_text(service.origin);
  return KelvoCloudClient(std::move(base), std::move(service.origin), std::move(*http));
}

// Private, so outside code can obtain a client only through create and its host check.
KelvoCloudClient::KelvoCloudClient(std::string base_url, KelvoCloudOrigin origin,
                                   std::unique_ptr<core::http::Client> http)
    : base_url_(std::move(base_url)), origin_(std::move(origin)), http_(std::move(http)) {}

std::expected<std::string, CloudClientError> KelvoCloudClient::endpoint_url(std::string_view path) const {
  // While base_is_tenant_ keeps its default of false, the URL is built from origin_ and `path`
  // alone and base_url_ is not read.
  auto url =
      base_is_tenant_ ? validate_cloud_url(origin_, base_url_, path) : cloud_endpoint_url(origin_, path);
  if (!url) return std::unexpected(std::move(url.error()));
  return url->href();
}

}  // namespace zx::mail
