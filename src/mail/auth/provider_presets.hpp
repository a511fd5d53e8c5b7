#pragma once
// The built-in knowledge of mail providers: server presets by mail domain, and providers recognised
// from the MX hosts of a domain they host. Static data and pure functions.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mail/auth/detected_settings.hpp"

namespace zx::mail {

struct ProviderPreset {
  std::string_view id;
  std::string_view display_name;
  std::vector<std::string_view> domains;
  std::string_view imap_host;
  std::string_view smtp_host;
  std::string_view help_fr;
  std::uint16_t imap_port;
  std::uint16_t smtp_port;
  AuthMode auth_mode;
  core::ConnectionSecurity imap_security;
  core::ConnectionSecurity smtp_security;
};

// The 16 rows, in order.
std::span<const ProviderPreset> provider_presets();

// Exact match of the trimmed, lower-cased domain against the presets' mail domains.
const ProviderPreset* find_preset_by_domain(std::string_view domain);
// By trimmed, lower-cased identifier; "vtx" gives the first of its two rows.
const ProviderPreset* find_preset_by_id(std::string_view id);

DetectedSettings detected_from_preset(std::string_view email, const ProviderPreset& preset,
                                      std::optional<std::string_view> display_name, bool from_preset,
                                      DetectionSource source);

// The outcome of `detect_preset`: found, no preset for this (valid) domain, or an invalid address.
struct NoPreset {
  std::string domain;
};
struct InvalidAddress {};
using PresetDetection = std::variant<DetectedSettings, NoPreset, InvalidAddress>;
PresetDetection detect_preset(std::string_view address);

// The host equals the suffix, or ends with "." and the suffix. Bytes, no case folding.
bool domain_has_suffix(std::string_view host, std::string_view suffix);

struct MxProvider {
  std::string_view id;
  std::string_view display_name;
};
std::optional<MxProvider> provider_for_mx_host(std::string_view host);

// The settings of the first MX host that names a known provider; none when none does; an invalid
// address gives `InvalidAddress`.
std::variant<std::optional<DetectedSettings>, InvalidAddress> detect_by_mx(
    std::string_view address, std::span<const std::string> mx_hosts);

}  // namespace zx::mail
