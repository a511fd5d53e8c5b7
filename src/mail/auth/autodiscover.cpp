/*
 * Runs one discovery as a chain of fallbacks, where a step is reached only when the ones before it
 * gave nothing. Presets are tried first and need no transport. After them a single HTTP client,
 * built for this discovery, serves the MX, SRV and autoconfiguration lookups in that order, and a
 * guess closes the chain. Whatever step answers, its settings pass through the same conversion
 * into the result record, which also adds the OAuth readiness and the help label. A failed lookup
 * is not reported: it just counts as no answer.
 */
#include "mail/auth/autodiscover.hpp"

#include "core/text.hpp"
#include "mail/auth/autoconfig.hpp"
#include "mail/auth/dns_over_https.hpp"
#include "mail/auth/provider_help.hpp"
#include "mail/auth/provider_presets.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

// The MX answer gives host names, which detect_by_mx matches for this address. Its result is a
// variant, and an alternative other than the optional settings counts as nothing found, so the
// search moves on to SRV.
std::optional<DetectedSettings> detect_by_mx_records(core::http::Transport& transport, std::string_view email,
                                                     const std::string& domain) {
  const auto body = doh_query(transport, domain, "MX");
  if (!body) return std::nullopt;
  const std::vector<std::string> hosts = parse_mx_answers(*body);
  auto found = detect_by_mx(email, hosts);
  if (auto* settings = std::get_if<std::optional<DetectedSettings>>(&found)) return std::move(*settings);
  return std::nullopt;
}

// Keeps the front entry in the order parse_srv_answers returns them; the others are not tried. A
// failed query and an empty answer both give none.
std::optional<SrvTarget> first_srv_target(core::http::Transport& transport, const std::string& name) {
  const auto body = doh_query(transport, name, "SRV");
  if (!body) return std::nullopt;
  auto targets = parse_srv_answers(*body);
  if (targets.empty()) return std::nullopt;
  return std::move(targets.front());
}

// RFC 6186 records: an IMAP server over TLS, and a submission server over TLS, else with STARTTLS.
std::optional<DetectedSettings> detect_by_srv_records(core::http::Transport& transport, std::string email,
                                                      const std::string& domain) {
  // IMAP is asked first because settings without it are of no use: a domain without this record
  // costs one SRV query instead of up to three.
  const auto imap = first_srv_target(transport, "_imaps._tcp." + domain);
  if (!imap) return std::nullopt;
  auto smtp = first_srv_target(transport, "_submissions._tcp." + domain);
  core::ConnectionSecurity smtp_security = core::ConnectionSecurity::ImplicitTls;
  // The security must change together with the target, since it is derived from the service name
  // that answered and not from the port. If _submissions gives nothing and _submission gives port
  // 587, the result is 587 with StartTls.
  if (!smtp) {
    smtp = first_srv_target(transport, "_submission._tcp." + domain);
    smtp_security = core::ConnectionSecurity::StartTls;
  }
  if (!smtp) return std::nullopt;
  return DetectedSettings{
      .email = std::move(email),
      .provider_id = "srv",
      .display_name = "Serveur mail detecte automatiquement",
      .imap_host = imap->host,
      .imap_port = imap->port,
      .imap_security = core::ConnectionSecurity::ImplicitTls,
      .smtp_host = smtp->host,
      .smtp_port = smtp->port,
      .smtp_security = smtp_security,
      .help_fr = "Serveur mail detecte automatiquement (RFC 6186 SRV).",
      .from_preset = false,
      .auth_mode = AuthMode::Password,
      .detection_source = DetectionSource::Srv,
  };
}

// An empty factory or a null client gives none, so the caller falls back to the guess instead of
// failing. The client is owned here, shared by the three steps and released on return.
std::optional<DetectedSettings> detect_over_network(const DiscoveryTransportFactory& make_transport,
                                                    const std::string& email, const std::string& domain) {
  const std::unique_ptr<core::http::Transport> transport = make_transport ? make_transport() : nullptr;
  if (!transport) return std::nullopt;
  if (auto found = detect_by_mx_records(*transport, email, domain)) return found;
  if (auto found = detect_by_srv_records(*transport, email, domain)) return found;
  return fetch_autoconfig(*transport, email, domain);
}

// Readiness is asked here once, also for password accounts, because both provider flags go into
// the record. An empty query gives a default OAuthReadiness.
AutodiscoverResultDto to_result(const DetectedSettings& found, const OAuthReadinessQuery& readiness) {
  const OAuthReadiness ready = readiness ? readiness() : OAuthReadiness{};
  const bool google_ready = ready.google;
  const bool microsoft_ready = ready.microsoft;
  const auto label = provider_help_label(found.provider_id);
  // The detected flag is false for the heuristic guess alone, so a preset counts as detected. The
  // oauth_ready flag pairs the mode with its own provider: an OAuth2Google account with only
  // Microsoft configured gives false.
  return AutodiscoverResultDto{
      .email = found.email,
      .provider_id = found.provider_id,
      .display_name = found.display_name,
      .auth_mode = std::string(auth_mode_text(found.auth_mode)),
      .imap_host = found.imap_host,
      .imap_port = found.imap_port,
      .imap_security = std::string(security_text(found.imap_security)),
      .smtp_host = found.smtp_host,
      .smtp_port = found.smtp_port,
      .smtp_security = std::string(security_text(found.smtp_security)),
      .from_preset = found.from_preset,
      .detected = found.detection_source != DetectionSource::Heuristic,
      .detection_source = std::string(detection_source_text(found.detection_source)),
      .google_oauth_ready = google_ready,
      .microsoft_oauth_ready = microsoft_ready,
      .oauth_ready = (found.auth_mode == AuthMode::OAuth2Google && google_ready) ||
                     (found.auth_mode == AuthMode::OAuth2Microsoft && microsoft_ready),
      .app_password_recommended = recommends_app_password(found.provider_id),
      .help_link_label_fr = label ? std::optional<std::string>(*label) : std::nullopt,
      .help_fr = found.help_fr,
  };
}

}  // namespace

DiscoveryTransportFactory discovery_client_factory(core::http::Overrides overrides) {
  // The closure keeps its own copy of the overrides and hands it over unchanged, so the factory
  // can be called repeatedly. The settings are built afresh in each call because create consumes
  // them.
  return [overrides = std::move(overrides)]() -> std::unique_ptr<core::http::Transport> {
    core::http::ClientSettings settings;
    settings.user_agent = "ZerbanixMail/2.0.1";
    settings.connect_timeout = 2s;
    settings.total_timeout = 3s;
    settings.max_redirects = 2;
    settings.protocols = {core::http::Protocol::Https};
    auto client = core::http::Client::create(std::move(settings), overrides);
    // The reason for the failure is dropped; null is what detect_over_network tests for.
    if (!client) return nullptr;
    return std::move(*client);
  };
}

// Nothing here is checked against the network. For example.org both hosts become mail.example.org,
// and the Heuristic source is what makes to_result report the settings as not detected.
DetectedSettings guessed_settings(std::string email, const std::string& domain) {
  return DetectedSettings{
      .email = std::move(email),
      .provider_id = "imap",
      .display_name = domain,
      .imap_host = "mail." + domain,
      .imap_port = 993,
      .imap_security = core::ConnectionSecurity::ImplicitTls,
      .smtp_host = "mail." + domain,
      .smtp_port = 465,
      .smtp_security = core::ConnectionSecurity::ImplicitTls,
      .help_fr =
          "Aucun serveur automatique trouve pour " + domain + ". Verifiez mail." + domain + " ci-dessous.",
      .from_preset = false,
      .auth_mode = AuthMode::Password,
      .detection_source = DetectionSource::Heuristic,
  };
}

std::expected<AutodiscoverResultDto, InvalidAddress> autodiscover(
    std::string_view address, const DiscoveryTransportFactory& make_transport,
    const OAuthReadinessQuery& readiness) {
  // The two tests below must come before std::get<NoPreset>, which throws when the variant holds
  // something else.
  const PresetDetection preset = detect_preset(address);
  if (std::holds_alternative<InvalidAddress>(preset)) return std::unexpected(InvalidAddress{});
  if (const auto* found = std::get_if<DetectedSettings>(&preset)) return to_result(*found, readiness);
  // A reference into the preset variant, which therefore has to outlive the lookups and the guess.
  const std::string& domain = std::get<NoPreset>(preset).domain;
  std::string email = core::ascii_lower(core::trim(address));
  const auto found = detect_over_network(make_transport, email, domain);
  // The address is moved only in the guess branch. That is possible because detect_over_network
  // took it by const reference and left it intact.
  return to_result(found ? *found : guessed_settings(std::move(email), domain), readiness);
}

}  // namespace zx::mail
