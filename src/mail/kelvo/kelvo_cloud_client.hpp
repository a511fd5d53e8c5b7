#pragma once
// The HTTP client of the cloud service of the document-sorting product: how the program presents
// itself (User-Agent "ZerbanixDesktop/{version} ({profile})"), the transport policy (HTTPS only, TLS
// 1.2 or later, redirects handed back unfollowed, 10 s to connect, 30 s per request) and the rule that
// every request URL stays on the service's origin.
//
// One client per hand-off, used from one thread at a time; nothing outlives it. The service's origin
// and the test CA reach it only through `KelvoCloudService`, which production code takes from the
// build (built_in_kelvo_cloud_service) and tests build themselves.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "mail/kelvo/kelvo_cloud_origin.hpp"

namespace zx::mail {

struct KelvoCloudService {
  KelvoCloudOrigin origin;
  core::http::Overrides overrides;  // tests only: a CA file, a connect-to rule towards loopback
};

// The build's origin, the system's CAs.
KelvoCloudService built_in_kelvo_cloud_service();

// The configured HTTP client, or HttpClientBuild with the library's description.
std::expected<std::unique_ptr<core::http::Client>, CloudClientError> build_cloud_http_client(
    std::string user_agent, std::chrono::milliseconds total_timeout, core::http::Overrides overrides);

class KelvoCloudClient {
 public:
  // A build whose service has no host answers HttpClientBuild: no request can go anywhere.
  static std::expected<KelvoCloudClient, CloudClientError> create(
      std::string_view profile, std::string_view version,
      KelvoCloudService service = built_in_kelvo_cloud_service());

  // The absolute URL of `path` on the client's origin, or the refusal of the path or of the URL.
  std::expected<std::string, CloudClientError> endpoint_url(std::string_view path) const;

  core::http::Transport& http() const { return *http_; }
  const std::string& base_url() const { return base_url_; }

 private:
  KelvoCloudClient(std::string base_url, KelvoCloudOrigin origin, std::unique_ptr<core::http::Client> http);

  std::string base_url_;
  KelvoCloudOrigin origin_;
  std::unique_ptr<core::http::Client> http_;
  // A tenant base in `base_url_` would be checked and joined by validate_cloud_url; no code of this
  // program builds such a client.
  bool base_is_tenant_ = false;
};

}  // namespace zx::mail
