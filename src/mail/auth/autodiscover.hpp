#pragma once
// Discovery of the server settings of an e-mail address: the built-in presets, then the domain's MX
// hosts and SRV records over DNS-over-HTTPS, then its autoconfiguration documents and the public ISP
// database, and a guess when nothing answers. Only an invalid address is an error.
//
// Blocks the calling thread: the requests go one after another (at most 11), each bounded by 2 s to
// connect and 3 s in all. Shares no state; several discoveries may run at once.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "mail/auth/detected_settings.hpp"
#include "mail/auth/oauth_client.hpp"
#include "mail/auth/provider_presets.hpp"
#include "mail/records/command_results.hpp"

namespace zx::mail {

// Builds the HTTP client of one discovery; null when it cannot be built.
using DiscoveryTransportFactory = std::function<std::unique_ptr<core::http::Transport>()>;

// The real client: user agent "ZerbanixMail/2.0.1", https only (redirects too, at most 2),
// certificates verified, 2 s to connect, 3 s per request. Tests give a CA file and connect-to rules.
DiscoveryTransportFactory discovery_client_factory(core::http::Overrides overrides = {});

// Whether the OAuth2 logins of Google and of Microsoft are configured; asked once per discovery.
using OAuthReadinessQuery = std::function<OAuthReadiness()>;

// The result record, or `InvalidAddress` for a text that is not an e-mail address (nothing is sent
// then).
std::expected<AutodiscoverResultDto, InvalidAddress> autodiscover(
    std::string_view address, const DiscoveryTransportFactory& make_transport = discovery_client_factory(),
    const OAuthReadinessQuery& readiness = oauth_readiness);

// The settings guessed when nothing is found: "mail.{domain}", 993 and 465 with implicit TLS.
DetectedSettings guessed_settings(std::string email, const std::string& domain);

}  // namespace zx::mail
