/*
 * Resolves the OAuth2 client settings of the two providers and holds their fixed scopes and
 * endpoints. Client ids and the Google secret go through one rule, in which a usable environment
 * value wins over the built-in one. Readiness is derived from the same id lookup that a login
 * uses, so the two follow the same rule. Each provider switch tests for Google and treats the
 * other value as Microsoft.
 */
#include "mail/auth/oauth_client.hpp"

#include <cstdlib>

#include "core/text.hpp"

#ifndef ZX_GOOGLE_CLIENT_ID
#define ZX_GOOGLE_CLIENT_ID ""
#endif
#ifndef ZX_MICROSOFT_CLIENT_ID
#define ZX_MICROSOFT_CLIENT_ID ""
#endif
#ifndef ZX_GOOGLE_CLIENT_SECRET
#define ZX_GOOGLE_CLIENT_SECRET ""
#endif

namespace zx::mail {

std::optional<std::string> configured_value(const char* environment_variable, std::string_view built_in) {
  // The environment is read again on each call and nothing is cached, so a later call can give
  // another result. A value that is invalid UTF-8 or blank does not end the lookup: control falls
  // through to the built-in value.
  if (const char* value = std::getenv(environment_variable)) {
    const std::string_view text(value);
    if (core::is_valid_utf8(text) && !core::is_blank(text)) return std::string(core::trim(text));
  }
  if (core::is_blank(built_in)) return std::nullopt;
  return std::string(core::trim(built_in));
}

std::optional<std::string> oauth_client_id(OAuthProvider provider) {
  if (provider == OAuthProvider::Google)
    return configured_value("ZERBANIX_MAIL_GOOGLE_CLIENT_ID", ZX_GOOGLE_CLIENT_ID);
  return configured_value("ZERBANIX_MAIL_MICROSOFT_CLIENT_ID", ZX_MICROSOFT_CLIENT_ID);
}

std::optional<std::string> google_client_secret() {
  return configured_value("ZERBANIX_MAIL_GOOGLE_CLIENT_SECRET", ZX_GOOGLE_CLIENT_SECRET);
}

OAuthReadiness oauth_readiness() {
  return {oauth_client_id(OAuthProvider::Google).has_value(),
          oauth_client_id(OAuthProvider::Microsoft).has_value()};
}

const std::vector<std::string>& oauth_scopes(OAuthProvider provider) {
  // Function-local statics are built once, on first use, and live until program exit, so callers
  // may keep the returned reference.
  static const std::vector<std::string> google = {"https://mail.google.com/", "openid", "email", "profile"};
  static const std::vector<std::string> microsoft = {"offline_access",
                                                     "openid",
                                                     "email",
                                                     "profile",
                                                     "https://outlook.office.com/IMAP.AccessAsUser.All",
                                                     "https://outlook.office.com/SMTP.Send"};
  return provider == OAuthProvider::Google ? google : microsoft;
}

std::string joined_scopes(OAuthProvider provider) {
  return join_scopes(oauth_scopes(provider));
}

std::string join_scopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& scope : scopes) {
    // The separator goes in before a scope once there is text, so "openid" and "email" give
    // "openid email" with no trailing space.
    if (!out.empty()) out += ' ';
    out += scope;
  }
  return out;
}

std::string_view authorization_endpoint(OAuthProvider provider) {
  return provider == OAuthProvider::Google ? "https://accounts.google.com/o/oauth2/v2/auth"
                                           : "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
}

std::string_view token_endpoint(OAuthProvider provider) {
  return provider == OAuthProvider::Google ? "https://oauth2.googleapis.com/token"
                                           : "https://login.microsoftonline.com/common/oauth2/v2.0/token";
}

}  // namespace zx::mail
