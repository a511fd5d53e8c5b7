/*
 * Checks the French texts shown when the program cannot start, and the case-blind search that
 * decides whether an error detail speaks of a missing web runtime.
 */
#include "shell/startup_report.hpp"

#include <gtest/gtest.h>

namespace zx::shell {
namespace {

TEST(StartupTexts, RecognisesTheMissingRuntimeInAnyCase) {
  // Each text holds one wording of the runtime's name, in mixed case and amid other words.
  for (const char* text : {"WebView2 absent", "le WEBVIEW RUNTIME manque", "WebViewRuntimeNotInstalled",
                           "WebKitGTK: no web process"}) {
    EXPECT_TRUE(mentions_missing_web_runtime(text)) << text;
  }
  // "web view" with a space does not count, nor does an empty detail.
  for (const char* text : {"", "web view", "disque plein"})
    EXPECT_FALSE(mentions_missing_web_runtime(text)) << text;
}

TEST(StartupTexts, FailureMessageCarriesTheDetailUnlessTheRuntimeIsMissing) {
  EXPECT_EQ(startup_failure_message("Zerbanix Mail", "disque plein"),
            "Zerbanix Mail n'a pas pu démarrer.\n\nDétail : disque plein");
  // A detail that names the runtime is not quoted: the whole message gives way to the
  // missing-runtime one.
  EXPECT_EQ(startup_failure_message("Zerbanix Mail", "WEBVIEW2 missing"),
            missing_runtime_message("Zerbanix Mail"));
  EXPECT_EQ(startup_failure_title("Zerbanix Mail"), "Zerbanix Mail : démarrage impossible");
  EXPECT_EQ(download_offer_text("M"),
            "M\n\nVoulez-vous ouvrir la page officielle de téléchargement maintenant ?");
}

}  // namespace
}  // namespace zx::shell
