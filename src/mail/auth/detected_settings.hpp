#pragma once
// Server settings found for an address, and how they were found.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/connection_security.hpp"

namespace zx::mail {

enum class AuthMode { OAuth2Google, OAuth2Microsoft, Password };
// "oauth2_google", "oauth2_microsoft", "password".
std::string_view auth_mode_text(AuthMode mode);

enum class DetectionSource { Preset, Mx, Srv, Autoconfig, Ispdb, Heuristic };
// "preset", "mx", "srv", "autoconfig", "ispdb", "heuristic".
std::string_view detection_source_text(DetectionSource source);

struct DetectedSettings {
  std::string email;  // trimmed, ASCII lower-cased
  std::string provider_id;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  core::ConnectionSecurity imap_security = core::ConnectionSecurity::ImplicitTls;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  core::ConnectionSecurity smtp_security = core::ConnectionSecurity::ImplicitTls;
  std::string help_fr;
  bool from_preset = false;  // only for a preset found by the address's own domain
  AuthMode auth_mode = AuthMode::Password;
  DetectionSource detection_source = DetectionSource::Heuristic;

  bool operator==(const DetectedSettings&) const = default;
};

}  // namespace zx::mail
