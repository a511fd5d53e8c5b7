/*
 * Works out mail server settings from an e-mail address. The address's domain is looked up in a
 * table of presets; when that finds nothing, the domain's MX hosts can be matched against a second
 * table, whose provider id leads back to a preset. Both routes fill the same settings record and
 * mark which one was used. The tables are built on first use and never change afterwards, so
 * returned pointers and spans stay valid.
 */
#include "mail/auth/provider_presets.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "mail/auth/domain_check.hpp"

namespace zx::mail {
namespace {

constexpr auto kTls = core::ConnectionSecurity::ImplicitTls;
// STARTTLS begins in plain text and upgrades on the same connection, so a row's security values
// have to agree with its ports, as with 587 for submission.
constexpr auto kStartTls = core::ConnectionSecurity::StartTls;
constexpr auto kPassword = AuthMode::Password;

// Host names and domains are the providers' public ones. The maker's own (row 1 and MX entry 7) are
// those of this product's maker.
const std::vector<ProviderPreset>& preset_table() {
  // Fields are positional. After the id, name and domains come the IMAP host, SMTP host and help
  // text, then the IMAP port before the SMTP port, the sign-in mode, and IMAP security before SMTP
  // security. Salt, for instance, reads 993 with TLS and 587 with STARTTLS. Swapping two
  // neighbours of the same type still compiles. Domains and ids must be lower case, because only
  // the searched text is normalised.
  static const std::vector<ProviderPreset> table = {
      {"zerbanix",
       "Zerbanix Mail",
       {"zerbanix.ch", "zerbanix.com"},
       "mail.zerbanix.ch",
       "mail.zerbanix.ch",
       "Boite Zerbanix configuree automatiquement.",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"bluewin",
       "Bluewin (Swisscom)",
       {"bluewin.ch", "bluemail.ch", "swisscom.ch"},
       "imaps.bluewin.ch",
       "smtpauths.bluewin.ch",
       "Utilisez votre mot de passe e-mail Swisscom (parfois distinct du Swisscom Login).",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"infomaniak",
       "Infomaniak",
       {"infomaniak.com", "infomaniak.ch", "ik.me", "ikmail.com", "etik.com"},
       "mail.infomaniak.com",
       "mail.infomaniak.com",
       "Connexion chiffree Infomaniak Suisse configuree automatiquement.",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"hostpoint",
       "Hostpoint",
       {"hostpoint.ch"},
       "imap.mail.hostpoint.ch",
       "asmtp.mail.hostpoint.ch",
       "Connexion chiffree Hostpoint Suisse configuree automatiquement.",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"cyon",
       "Cyon",
       {"cyon.ch"},
       "mail.cyon.ch",
       "mail.cyon.ch",
       "Connexion chiffree Cyon Suisse configuree automatiquement.",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"sunrise",
       "Sunrise",
       {"sunrise.ch", "hispeed.ch", "swissonline.ch", "upcmail.ch"},
       "imap.sunrise.ch",
       "smtp.sunrise.ch",
       "Connexion chiffree Sunrise / hispeed configuree automatiquement.",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"salt",
       "Salt",
       {"salt.ch", "orange.ch"},
       "imap.salt.ch",
       "smtp.salt.ch",
       "Connexion chiffree Salt configuree automatiquement.",
       993,
       587,
       kPassword,
       kTls,
       kStartTls},
      {"netplus",
       "Netplus",
       {"netplus.ch", "websud.ch", "tvs2net.ch"},
       "imap.netplus.ch",
       "smtp.netplus.ch",
       "Connexion chiffree Netplus Suisse configuree automatiquement.",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"vtx",
       "VTX",
       {"vtx.ch", "vtxnet.ch"},
       "mail.vtx.ch",
       "smtp.vtx.ch",
       "Connexion chiffree VTX Suisse configuree automatiquement.",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"vtx",
       "VTX Mail",
       {"vtxmail.ch"},
       "imap.vtxmail.ch",
       "smtp.vtxmail.ch",
       "Connexion chiffree VTX Mail configuree automatiquement.",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"gmail",
       "Gmail",
       {"gmail.com", "googlemail.com"},
       "imap.gmail.com",
       "smtp.gmail.com",
       "Connexion Google configuree automatiquement.",
       993,
       465,
       AuthMode::OAuth2Google,
       kTls,
       kTls},
      {"outlook",
       "Outlook / Microsoft 365",
       {"outlook.com", "outlook.fr", "outlook.de", "outlook.ch", "hotmail.com", "hotmail.fr", "hotmail.de",
        "hotmail.ch", "live.com", "live.fr", "live.ch", "msn.com", "office365.com"},
       "outlook.office365.com",
       "smtp.office365.com",
       "Microsoft exige une connexion securisee OAuth2 en 1 clic.",
       993,
       587,
       AuthMode::OAuth2Microsoft,
       kTls,
       kStartTls},
      {"icloud",
       "iCloud Mail",
       {"icloud.com", "me.com", "mac.com"},
       "imap.mail.me.com",
       "smtp.mail.me.com",
       "Utilisez un mot de passe specifique pour application genere depuis appleid.apple.com.",
       993,
       587,
       kPassword,
       kTls,
       kStartTls},
      {"gmx",
       "GMX Mail",
       {"gmx.ch", "gmx.net", "gmx.de", "gmx.at", "gmx.com", "gmx.fr"},
       "imap.gmx.net",
       "mail.gmx.net",
       "GMX detecte automatiquement (verifiez que l'acces IMAP est active dans GMX).",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"yahoo",
       "Yahoo Mail",
       {"yahoo.com", "yahoo.fr", "yahoo.de", "yahoo.co.uk", "ymail.com"},
       "imap.mail.yahoo.com",
       "smtp.mail.yahoo.com",
       "Utilisez un mot de passe d'application genere dans votre compte Yahoo.",
       993,
       465,
       kPassword,
       kTls,
       kTls},
      {"proton_bridge",
       "Proton Mail Bridge",
       {"proton.me", "protonmail.com", "protonmail.ch", "pm.me"},
       "127.0.0.1",
       "127.0.0.1",
       "Utilisez le mot de passe local affiche dans l'application Proton Mail Bridge (127.0.0.1).",
       1143,
       1025,
       kPassword,
       kStartTls,
       kStartTls},
  };
  return table;
}

// Ties a provider to the mail exchangers that reveal it, either by domain suffix or by one full
// host name.
struct MxEntry {
  std::vector<std::string_view> suffixes;
  std::string_view exact_host;  // matched only by equality; empty for none
  MxProvider provider;
};

const std::vector<MxEntry>& mx_table() {
  // Entries are tried from top to bottom and the first match wins. Each provider id must also
  // exist in the preset table, otherwise the match yields no settings. The name beside it replaces
  // the preset's own, so a custom domain hosted by Google shows "Google Workspace" rather than
  // "Gmail".
  static const std::vector<MxEntry> table = {
      {{"infomaniak.ch", "infomaniak.com"}, {}, {"infomaniak", "Infomaniak"}},
      {{"google.com", "googlemail.com"}, {}, {"gmail", "Google Workspace"}},
      {{"mail.protection.outlook.com", "olc.protection.outlook.com", "outlook.com"},
       {},
       {"outlook", "Microsoft 365"}},
      {{"mail.hostpoint.ch", "hostpoint.ch"}, {}, {"hostpoint", "Hostpoint"}},
      {{"cyon.ch", "cyon.net"}, {}, {"cyon", "Cyon"}},
      {{"bluewin.ch", "swisscom.ch", "swisscom.com"}, {}, {"bluewin", "Bluewin (Swisscom)"}},
      {{"zerbanix.ch"}, "mx.zerbanix.mail.hostingsuisse.ch", {"zerbanix", "Zerbanix Mail"}},
      {{"sunrise.ch", "hispeed.ch"}, {}, {"sunrise", "Sunrise"}},
      {{"salt.ch"}, {}, {"salt", "Salt"}},
      {{"netplus.ch"}, {}, {"netplus", "Netplus"}},
      {{"vtx.ch", "vtxmail.ch"}, {}, {"vtx", "VTX"}},
      {{"mail.icloud.com"}, {}, {"icloud", "iCloud Mail"}},
      {{"protonmail.ch"}, {}, {"proton_bridge", "Proton Mail Bridge"}},
      {{"gmx.net", "gmx.ch"}, {}, {"gmx", "GMX Mail"}},
      {{"yahoodns.net", "mail.yahoo.com"}, {}, {"yahoo", "Yahoo Mail"}},
  };
  return table;
}

// Brings user input to the form in which the tables are written.
std::string normalised(std::string_view text) {
  return core::ascii_lower(core::trim(text));
}

}  // namespace

std::span<const ProviderPreset> provider_presets() {
  return preset_table();
}

const ProviderPreset* find_preset_by_domain(std::string_view domain) {
  // The domain has to match whole: "gmx.ch" is found, "mail.gmx.ch" is not. Subdomains count only
  // in the MX search.
  const std::string wanted = normalised(domain);
  for (const ProviderPreset& preset : preset_table())
    if (std::find(preset.domains.begin(), preset.domains.end(), wanted) != preset.domains.end())
      return &preset;
  return nullptr;
}

// The first row with the id wins. "vtx" stands on two rows, so this returns the one with
// mail.vtx.ch; the vtxmail.ch row is reached only through its domain.
const ProviderPreset* find_preset_by_id(std::string_view id) {
  const std::string wanted = normalised(id);
  for (const ProviderPreset& preset : preset_table())
    if (preset.id == wanted) return &preset;
  return nullptr;
}

// Copies the preset's text into owned strings, so the result does not depend on the arguments'
// lifetime. A given display name takes the place of the preset's.
DetectedSettings detected_from_preset(std::string_view email, const ProviderPreset& preset,
                                      std::optional<std::string_view> display_name, bool from_preset,
                                      DetectionSource source) {
  return DetectedSettings{
      .email = std::string(email),
      .provider_id = std::string(preset.id),
      .display_name = std::string(display_name.value_or(preset.display_name)),
      .imap_host = std::string(preset.imap_host),
      .imap_port = preset.imap_port,
      .imap_security = preset.imap_security,
      .smtp_host = std::string(preset.smtp_host),
      .smtp_port = preset.smtp_port,
      .smtp_security = preset.smtp_security,
      .help_fr = std::string(preset.help_fr),
      .from_preset = from_preset,
      .auth_mode = preset.auth_mode,
      .detection_source = source,
  };
}

// Has three outcomes: an address without a usable domain, a valid domain without a preset, or
// complete settings. The second hands the parsed domain back, so the caller need not parse the
// address again.
PresetDetection detect_preset(std::string_view address) {
  auto domain = parse_email_domain(address);
  if (!domain) return InvalidAddress{};
  const ProviderPreset* preset = find_preset_by_domain(*domain);
  if (preset == nullptr) return NoPreset{std::move(*domain)};
  return detected_from_preset(normalised(address), *preset, std::nullopt, true, DetectionSource::Preset);
}

// Matches whole labels only. For "mx.google.com" (13 characters) and "google.com" (10), index 13 -
// 10 - 1 = 2 holds the dot, so it matches; in "notgoogle.com" the same index holds "t" and it
// fails. The size test comes first because it keeps that index from wrapping below zero. Both
// arguments must already be in the same case.
bool domain_has_suffix(std::string_view host, std::string_view suffix) {
  if (host == suffix) return true;
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         host[host.size() - suffix.size() - 1] == '.';
}

// DNS answers often write names with a final dot, as in "mx.google.com."; the dots are removed
// first because the suffix test compares the end of the name.
std::optional<MxProvider> provider_for_mx_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::string name = core::ascii_lower(host);
  // Also turns away a name that was empty or consisted only of dots.
  if (!is_valid_domain(name)) return std::nullopt;
  for (const MxEntry& entry : mx_table()) {
    for (std::string_view suffix : entry.suffixes)
      if (domain_has_suffix(name, suffix)) return entry.provider;
    // Compared by equality alone, so other hosts under the same parent domain are not taken for
    // this provider.
    if (!entry.exact_host.empty() && name == entry.exact_host) return entry.provider;
  }
  return std::nullopt;
}

// The variant separates an unusable address from a valid one whose hosts match nothing; the latter
// is an empty optional.
std::variant<std::optional<DetectedSettings>, InvalidAddress> detect_by_mx(
    std::string_view address, std::span<const std::string> mx_hosts) {
  if (!parse_email_domain(address)) return InvalidAddress{};
  const std::string email = normalised(address);
  // Hosts are tried in the order given, with no sorting by preference here, so the caller's order
  // decides when several providers match. An unknown host is skipped and does not end the search.
  for (const std::string& host : mx_hosts) {
    const auto provider = provider_for_mx_host(host);
    if (!provider) continue;
    // The MX entry supplies only the id and the name; servers, ports and sign-in mode come from
    // the preset. A host under google.com thus leads to "gmail" and imap.gmail.com, with
    // from_preset false because the address's own domain was not in the table.
    if (const ProviderPreset* preset = find_preset_by_id(provider->id))
      return std::optional(
          detected_from_preset(email, *preset, provider->display_name, false, DetectionSource::Mx));
  }
  return std::optional<DetectedSettings>{};
}

}  // namespace zx::mail
