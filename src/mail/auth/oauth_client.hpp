#pragma once
// The OAuth2 client registrations with the two providers and their endpoints and scopes.
//
// The client identifiers and the Google client secret are registrations the build supplies (CMake
// settings ZX_GOOGLE_CLIENT_ID, ZX_MICROSOFT_CLIENT_ID, ZX_GOOGLE_CLIENT_SECRET, empty by default);
// the environment variables ZERBANIX_MAIL_GOOGLE_CLIENT_ID, ZERBANIX_MAIL_MICROSOFT_CLIENT_ID and
// ZERBANIX_MAIL_GOOGLE_CLIENT_SECRET take precedence when set and not blank. With neither, the provider
// is "not configured".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/oauth_provider.hpp"

namespace zx::mail {

// The client id of `provider`, trimmed; none when neither the environment nor the build gives one.
std::optional<std::string> oauth_client_id(OAuthProvider provider);

// The Google client secret by the same rule. Microsoft is a public client without a secret.
std::optional<std::string> google_client_secret();

struct OAuthReadiness {
  bool google = false;
  bool microsoft = false;
};
OAuthReadiness oauth_readiness();

// The scopes a login asks for, in order.
const std::vector<std::string>& oauth_scopes(OAuthProvider provider);
// Scopes joined with single spaces, as the requests carry them.
std::string join_scopes(const std::vector<std::string>& scopes);
std::string joined_scopes(OAuthProvider provider);

// The providers' fixed HTTPS endpoints.
std::string_view authorization_endpoint(OAuthProvider provider);
std::string_view token_endpoint(OAuthProvider provider);

// The override rule, exposed for tests: the environment value trimmed when set, valid UTF-8 and not
// blank, else the built-in value trimmed, else none.
std::optional<std::string> configured_value(const char* environment_variable, std::string_view built_in);

}  // namespace zx::mail
