/*
 * Builds the French texts shown when the program cannot start, and one English line for a failed
 * setup hook. A substring search of the error text picks between the runtime message and the
 * general one, so the wording of an error decides what the user reads. Each function returns a new
 * string and keeps no state.
 */
#include "shell/startup_texts.hpp"

#include <fmt/format.h>

#include <array>

#include "core/text.hpp"

namespace zx::shell {

bool mentions_missing_web_runtime(std::string_view text) {
  // The markers are lower case and compared as they stand, so one added with a capital would never
  // match; "WebKitGTK missing" is found through "webkitgtk".
  const std::string lower = core::ascii_lower(text);
  // The first three are the markers the system always knew; the last names our runtime.
  constexpr std::array<std::string_view, 4> markers{"webview2", "webview runtime",
                                                    "webviewruntimenotinstalled", "webkitgtk"};
  for (std::string_view marker : markers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string missing_runtime_message(std::string_view product_name) {
  return fmt::format(
      "{} ne peut pas démarrer car WebKitGTK n'est pas installé ou n'est pas disponible sur cette session."
      "\n\nVeuillez installer WebKitGTK depuis la page officielle de WebKitGTK :\n{}",
      product_name, kWebRuntimeDownloadUrl);
}

std::string missing_runtime_title(std::string_view product_name) {
  return fmt::format("{} : WebKitGTK requis", product_name);
}

std::string startup_failure_title(std::string_view product_name) {
  return fmt::format("{} : démarrage impossible", product_name);
}

std::string startup_failure_message(std::string_view product_name, std::string_view detail) {
  // The detail is dropped on this path; an empty one matches no marker and gets the general text.
  if (mentions_missing_web_runtime(detail)) return missing_runtime_message(product_name);
  return fmt::format("{} n'a pas pu démarrer.\n\nDétail : {}", product_name, detail);
}

std::string download_offer_text(std::string_view message) {
  return fmt::format("{}\n\nVoulez-vous ouvrir la page officielle de téléchargement maintenant ?", message);
}

std::string setup_failure_line(std::string_view detail) {
  return fmt::format("Failed to setup app: error encountered during setup hook: {}", detail);
}

}  // namespace zx::shell
