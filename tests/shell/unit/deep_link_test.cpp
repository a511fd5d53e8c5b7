/*
 * Checks which command lines carry a deep link and how the mailto scheme is recognised. The first
 * argument is the program's name, and a link counts only when it is the sole argument after it.
 */
#include "shell/deep_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zx::shell {
namespace {

// The link comes back exactly as given, upper case included. A second argument voids even a good
// link.
TEST(DeepLink, OnlyOneArgumentOfADeepLinkSchemeCarriesALink) {
  const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases = {
      {{"app", "mailto:a@example.org?subject=Salut"}, "mailto:a@example.org?subject=Salut"},
      {{"app", "MAILTO:a@example.org"}, "MAILTO:a@example.org"},
      {{"app", "zerbanix-mail://open"}, "zerbanix-mail://open"},
      {{"app"}, std::nullopt},
      {{"app", "mailto:a@example.org", "extra"}, std::nullopt},
      {{"app", "https://example.org/"}, std::nullopt},
      {{"app", "/home/user/file.eml"}, std::nullopt},
      {{"app", "not a url"}, std::nullopt},
  };
  for (const auto& [args, link] : cases) EXPECT_EQ(deep_link_from_args(args), link) << args.back();
}

TEST(DeepLink, MailtoSchemeIgnoresCaseOnly) {
  EXPECT_TRUE(has_mailto_scheme("mailto:a@example.org"));
  EXPECT_TRUE(has_mailto_scheme("MailTo:a@example.org"));
  EXPECT_FALSE(has_mailto_scheme("zerbanix-mail://x"));
  // Starting with the same letters is not enough: the colon must follow directly.
  EXPECT_FALSE(has_mailto_scheme("mailtox:a"));
  EXPECT_FALSE(has_mailto_scheme("https://example.org"));
}

}  // namespace
}  // namespace zx::shell
