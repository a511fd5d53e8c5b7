/*
 * Feeds each text to two readers of provider names and compares both answers. The reader for page
 * input knows more aliases, while the one for the stored auth mode accepts just the provider's own
 * name, with or without the oauth2_ prefix. Both trim blanks and ignore ASCII case.
 */
#include "mail/records/oauth_provider.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

TEST(OAuthProvider, NamesFromThePageAndFromTheStoredAuthMode) {
  constexpr auto G = OAuthProvider::Google;
  constexpr auto M = OAuthProvider::Microsoft;
  struct Case {
    std::string_view text;
    std::optional<OAuthProvider> from_page, from_auth_mode;
  };
  // Names must match as a whole: "gmai" is too short, "googlemail" too long, and "office 365" has
  // a space inside, where trimming does not reach.
  const Case cases[] = {
      {" gmail ", G, std::nullopt},
      {"GMAIL", G, std::nullopt},
      {"Google", G, G},
      {"Office365", M, std::nullopt},
      {"office 365", std::nullopt, std::nullopt},
      {"OAUTH2_MICROSOFT", M, M},
      {"oauth2_google\t\n", G, G},
      {"hotmail", M, std::nullopt},
      {"live", M, std::nullopt},
      {"m365", M, std::nullopt},
      {"outlook", M, std::nullopt},
      {"microsoft\u00A0", M, M},                     // no-break space is trimmed
      {"\u3000google", G, G},                        // so is the ideographic space
      {"GOOGLE\u0130", std::nullopt, std::nullopt},  // non-ASCII capitals are not folded
      {"", std::nullopt, std::nullopt},
      {" \t ", std::nullopt, std::nullopt},
      {"password", std::nullopt, std::nullopt},
      {"gmai", std::nullopt, std::nullopt},
      {"googlemail", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_oauth_provider(c.text), c.from_page) << c.text;
    EXPECT_EQ(oauth_provider_from_auth_mode(c.text), c.from_auth_mode) << c.text;
  }
}

}  // namespace
}  // namespace zx::mail
