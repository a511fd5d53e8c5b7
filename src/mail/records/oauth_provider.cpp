/*
 * Maps free text to an OAuth provider through two word tables that share one lookup. The wider
 * table serves the page's argument, the narrower one the stored auth mode, so "gmail" gives Google
 * in the first and none in the second.
 */
#include "mail/records/oauth_provider.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/text.hpp"

namespace zx::mail {
namespace {

// Words must be lower case and without outer blanks, since the text is brought to that form before
// the comparison.
struct Name {
  std::string_view word;
  OAuthProvider provider;
};

constexpr std::array<Name, 10> kProviderArgumentNames = {{
    {"gmail", OAuthProvider::Google},
    {"google", OAuthProvider::Google},
    {"oauth2_google", OAuthProvider::Google},
    {"live", OAuthProvider::Microsoft},
    {"m365", OAuthProvider::Microsoft},
    {"outlook", OAuthProvider::Microsoft},
    {"hotmail", OAuthProvider::Microsoft},
    {"microsoft", OAuthProvider::Microsoft},
    {"office365", OAuthProvider::Microsoft},
    {"oauth2_microsoft", OAuthProvider::Microsoft},
}};

constexpr std::array<Name, 4> kAuthModeNames = {{
    {"google", OAuthProvider::Google},
    {"oauth2_google", OAuthProvider::Google},
    {"microsoft", OAuthProvider::Microsoft},
    {"oauth2_microsoft", OAuthProvider::Microsoft},
}};

template <std::size_t N>
std::optional<OAuthProvider> lookup(std::string_view text, const std::array<Name, N>& names) {
  // " Gmail " becomes "gmail" here and then matches a whole word; "gmail.com" matches none.
  const std::string prepared = core::ascii_lower(core::trim(text));
  // Empty or all-blank text names no provider, whatever the table holds.
  if (prepared.empty()) return std::nullopt;
  const auto it = std::ranges::find(names, std::string_view(prepared), &Name::word);
  if (it == names.end()) return std::nullopt;
  return it->provider;
}

}  // namespace

std::optional<OAuthProvider> parse_oauth_provider(std::string_view text) {
  return lookup(text, kProviderArgumentNames);
}

std::optional<OAuthProvider> oauth_provider_from_auth_mode(std::string_view text) {
  return lookup(text, kAuthModeNames);
}

}  // namespace zx::mail
