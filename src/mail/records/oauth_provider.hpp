#pragma once
// The two identity providers of OAuth2 logins, and the texts that name them.
#include <optional>
#include <string_view>

namespace zx::mail {

enum class OAuthProvider { Google, Microsoft };

// The page's provider argument: the providers' names and their mail services' usual names ("gmail",
// "outlook", "office365", ...), trimmed and ASCII case-insensitive. Anything else gives none.
std::optional<OAuthProvider> parse_oauth_provider(std::string_view text);

// An account's stored `auth_mode`: only the provider names and the two OAuth2 login methods.
std::optional<OAuthProvider> oauth_provider_from_auth_mode(std::string_view text);

}  // namespace zx::mail
