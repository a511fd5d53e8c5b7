// Provider help pages and the discovery of server settings.
#include <gtest/gtest.h>

#include "account_commands_fixture.hpp"

namespace zx::mail::test_accounts {
namespace {

// Picks the browser openings out of the recorded effects, oldest first. Reading "shell" with an
// empty default lets lines without that key be skipped instead of throwing.
std::vector<std::string> opened_urls(const RecordingAppHandle& app) {
  std::vector<std::string> urls;
  for (const std::string& line : app.lines()) {
    const json effect = json::parse(line);
    if (effect.value("shell", "") == "open_url") urls.push_back(effect["url"]);
  }
  return urls;
}

TEST(OpenProviderHelp, EachKnownIdOpensItsProvidersPage) {
  const std::pair<std::string, std::string> pages[] = {
      {"gmail", "google.com"},          {"google", "google.com"},
      {"outlook", "microsoft.com"},     {"microsoft", "microsoft.com"},
      {"yahoo", "yahoo.com"},           {"apple", "apple.com"},
      {"icloud", "apple.com"},          {"gmx", "gmx."},
      {"infomaniak", "infomaniak.com"}, {"proton_bridge", "proton.me"},
      {"bluewin", "swisscom.ch/fr/"},   {"swisscom", "swisscom.ch/fr/"},
      {"  GMail\n", "google.com"},
  };
  AccountCommands f;
  for (const auto& [id, host] : pages) {
    EXPECT_EQ(f.ok("mail_open_provider_help", {{"provider_id", id}}), json({{"ok", true}})) << id;
    // One fixture serves the whole loop, so the list grows by one with each id. back() is the page
    // just opened, and urls[i] belongs to pages[i].
    const auto urls = opened_urls(*f.app);
    ASSERT_FALSE(urls.empty());
    EXPECT_TRUE(urls.back().starts_with("https://")) << urls.back();
    EXPECT_NE(urls.back().find(host), std::string::npos) << id << " " << urls.back();
  }
  const auto urls = opened_urls(*f.app);
  EXPECT_EQ(urls[0], urls[1]);  // gmail and google share a page
  // The last id is "  GMail\n", so an equal page shows that ids are trimmed and matched without
  // regard to case.
  EXPECT_EQ(urls[0], urls.back());
}

TEST(OpenProviderHelp, UnknownIdsOpenNothing) {
  AccountCommands f;
  // An id must match as a whole: "proton" is refused although "proton_bridge" is known, and
  // "gmail.com" although "gmail" is.
  for (const char* id : {"proton", "", "imap", "gmail.com"}) {
    EXPECT_EQ(f.error("mail_open_provider_help", {{"provider_id", id}}),
              error_json("VALIDATION", "Page d'aide fournisseur inconnue."))
        << id;
  }
  // A refused id leaves no effect of any kind, not just no browser opening.
  EXPECT_TRUE(f.app->lines().empty());
}

TEST(OpenProviderHelp, ABrowserThatCannotBeOpenedIsReported) {
  AccountCommands f;
  // A second dispatcher shares the fixture's state but uses an app whose browser opening fails, so
  // the command is sent through it directly and not through f.error().
  Dispatcher dispatcher(f.state, std::make_shared<NoBrowser>());
  const auto answer =
      dispatcher.dispatch_command(CommandRequest{"mail_open_provider_help", R"({"provider_id":"gmx"})"})
          .get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(json::parse(answer.error()),
            error_json("INTERNAL", "Ouverture du navigateur echouee : aucun navigateur"));
}

TEST(Autodiscover, AnswersThePresetOrTheAddressRefusal) {
  // The address is given with outer spaces and mixed case, yet it must still reach the built-in
  // Gmail settings.
  AccountCommands f;
  // A provider with built-in settings is answered without any network request.
  const json found = f.ok("mail_autodiscover", {{"email", " Anna@GMail.com "}});
  EXPECT_EQ(found["imap_host"], "imap.gmail.com");
  EXPECT_EQ(found["from_preset"], true);
  EXPECT_EQ(found["provider_id"], "gmail");

  // These lack the at sign, the whole address and the domain in turn, and get the same refusal.
  for (const char* email : {"anna", "", "anna@"}) {
    EXPECT_EQ(f.error("mail_autodiscover", {{"email", email}}),
              error_json("VALIDATION", "Adresse e-mail invalide."))
        << email;
  }
  // The key is misspelt on purpose. A missing argument is answered with a plain JSON string, not
  // the usual error object, so the raw text is compared with its quotes.
  const CommandAnswer missing = f.call("mail_autodiscover", {{"mail", "anna@gmail.com"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            R"("invalid args `email` for command `mail_autodiscover`: command mail_autodiscover missing )"
            R"(required key email")");
}

}  // namespace
}  // namespace zx::mail::test_accounts
