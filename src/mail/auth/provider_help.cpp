/*
 * Answers three questions about a provider (help link, link label, application password advice)
 * from one constant table. Each function goes through the same lookup, so an unknown identifier
 * gives no link, no label and no advice.
 */
#include "mail/auth/provider_help.hpp"

#include <string>

#include "core/text.hpp"

namespace zx::mail {
namespace {

struct HelpPage {
  std::string_view id;
  std::string_view url;
  // Empty when the page has a link but no label of its own, so a caller may get a URL and still no
  // label.
  std::optional<std::string_view> label;
  bool app_password;
};

// Some providers have two identifiers with the same page but different advice: "gmail" recommends
// an application password, "google" does not. The views point at string literals, so results stay
// valid for the whole run.
constexpr HelpPage kPages[] = {
    {"gmx", "https://support.gmx.com/pop-imap/imap/index.html", "Ouvrir l'aide GMX", true},
    {"gmail", "https://myaccount.google.com/apppasswords", "Creer un mot de passe d'application Google",
     true},
    {"google", "https://myaccount.google.com/apppasswords", "Creer un mot de passe d'application Google",
     false},
    {"icloud", "https://appleid.apple.com", "Ouvrir appleid.apple.com", true},
    {"apple", "https://appleid.apple.com", "Ouvrir appleid.apple.com", false},
    {"yahoo", "https://login.yahoo.com/myaccount/security/app-password", "Ouvrir la securite Yahoo", true},
    {"bluewin", "https://www.swisscom.ch/fr/clients-prives/aide/e-mail/configurer-e-mail.html",
     "Ouvrir l'aide Swisscom Bluewin", true},
    {"swisscom", "https://www.swisscom.ch/fr/clients-prives/aide/e-mail/configurer-e-mail.html",
     "Ouvrir l'aide Swisscom Bluewin", false},
    {"outlook", "https://account.microsoft.com/security", std::nullopt, false},
    {"microsoft", "https://account.microsoft.com/security", std::nullopt, false},
    {"infomaniak", "https://manager.infomaniak.com", std::nullopt, false},
    {"proton_bridge", "https://proton.me/mail/bridge", "Ouvrir l'aide Proton Mail Bridge", true},
};

const HelpPage* find_page(std::string_view provider_id) {
  // Only the input is normalised, so table identifiers must be written in lower case: " GMail "
  // finds "gmail".
  const std::string id = core::ascii_lower(core::trim(provider_id));
  for (const HelpPage& page : kPages)
    if (page.id == id) return &page;
  return nullptr;
}

}  // namespace

std::optional<std::string_view> provider_help_url(std::string_view provider_id) {
  const HelpPage* page = find_page(provider_id);
  return page ? std::optional(page->url) : std::nullopt;
}

std::optional<std::string_view> provider_help_label(std::string_view provider_id) {
  const HelpPage* page = find_page(provider_id);
  // nullopt means either an unknown provider or a page without a label.
  return page ? page->label : std::nullopt;
}

bool recommends_app_password(std::string_view provider_id) {
  const HelpPage* page = find_page(provider_id);
  return page != nullptr && page->app_password;
}

}  // namespace zx::mail
