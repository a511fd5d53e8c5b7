/*
 * Maps the authentication mode and the detection source to the fixed texts that the discovery
 * result carries.
 */
#include "mail/auth/detected_settings.hpp"

namespace zx::mail {

std::string_view auth_mode_text(AuthMode mode) {
  switch (mode) {
    case AuthMode::OAuth2Google:
      return "oauth2_google";
    case AuthMode::OAuth2Microsoft:
      return "oauth2_microsoft";
    // Password leaves the switch and shares the final return with any value outside the
    // enumerators.
    case AuthMode::Password:
      break;
  }
  return "password";
}

std::string_view detection_source_text(DetectionSource source) {
  switch (source) {
    case DetectionSource::Preset:
      return "preset";
    case DetectionSource::Mx:
      return "mx";
    case DetectionSource::Srv:
      return "srv";
    case DetectionSource::Autoconfig:
      return "autoconfig";
    case DetectionSource::Ispdb:
      return "ispdb";
    // Shares the final return in the same way, so an unexpected value reads as a guess and not as
    // a real detection.
    case DetectionSource::Heuristic:
      break;
  }
  return "heuristic";
}

}  // namespace zx::mail
