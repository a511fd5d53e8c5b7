/*
 * Checks the built-in table of mail providers and the ways into it: by id, by the domain of an
 * address and by the host names of MX records. An address gives either complete settings, a plain
 * "no preset" with its domain, or an invalid address, and the tests tell these apart by the
 * variant's alternative. Settings found through MX hosts are marked as such, so they can be told
 * from a direct match. Help pages and the advice on app passwords are looked up by provider id.
 */
#include "mail/auth/provider_presets.hpp"

#include <gtest/gtest.h>

#include <set>

#include "mail/auth/domain_check.hpp"
#include "mail/auth/provider_help.hpp"

namespace zx::mail {
namespace {

TEST(ProviderPresets, TableHoldsEveryDomainOnce) {
  // The addresses of these entries are compared with the lookup's result below, so both must refer
  // to the same table; a copy would fail.
  const auto presets = provider_presets();
  ASSERT_EQ(presets.size(), 16u);
  std::set<std::string_view> domains;
  std::size_t count = 0;
  for (const ProviderPreset& preset : presets) {
    for (std::string_view domain : preset.domains) {
      ++count;
      // insert reports false for a domain already seen, in this preset or another. Such a domain
      // would make the lookup depend on table order.
      EXPECT_TRUE(domains.insert(domain).second) << domain;
      EXPECT_TRUE(is_valid_domain(std::string(domain))) << domain;
      EXPECT_EQ(find_preset_by_domain(domain), &preset) << domain;
    }
  }
  // Both totals are fixed by hand and have to change with the table.
  EXPECT_EQ(count, 57u);
}

TEST(ProviderPresets, DetectsByTheAddressDomainOnly) {
  const auto gmail = detect_preset("  Anna.Muster@GMAIL.com ");
  const auto* found = std::get_if<DetectedSettings>(&gmail);
  // get_if gives null for any other alternative, so the test stops here before found is read.
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->email, "anna.muster@gmail.com");
  EXPECT_EQ(found->provider_id, "gmail");
  EXPECT_EQ(found->auth_mode, AuthMode::OAuth2Google);
  EXPECT_TRUE(found->from_preset);
  EXPECT_EQ(found->detection_source, DetectionSource::Preset);

  // Neither a subdomain nor a trailing dot matches, and the domain is reported as typed, dot
  // included. substr(2) cuts off "a@".
  for (const char* address : {"a@mail.gmail.com", "a@gmail.com."}) {
    const auto none = detect_preset(address);
    ASSERT_TRUE(std::holds_alternative<NoPreset>(none)) << address;
    EXPECT_EQ(std::get<NoPreset>(none).domain, std::string(address).substr(2)) << address;
  }
  EXPECT_TRUE(std::holds_alternative<InvalidAddress>(detect_preset("a@@gmail.com")));

  EXPECT_EQ(find_preset_by_id(" VTX ")->display_name, "VTX");
  EXPECT_EQ(find_preset_by_domain("vtxmail.ch")->display_name, "VTX Mail");
  const ProviderPreset* proton = find_preset_by_domain("proton.me");
  EXPECT_EQ(proton->imap_port, 1143);
  EXPECT_EQ(proton->smtp_security, core::ConnectionSecurity::StartTls);
}

TEST(ProviderPresets, RecognisesProvidersFromMxHosts) {
  struct Case {
    const char* host;
    const char* provider;  // empty: none
  };
  // A suffix counts only after a dot: notgoogle.com ends in google.com but is no match. Case and a
  // final dot are ignored.
  const Case cases[] = {
      {"example-ch.mail.protection.outlook.com.", "outlook"},
      {"ASPMX.L.GOOGLE.COM", "gmail"},
      {"mta-gw.infomaniak.ch", "infomaniak"},
      {"mx01.mail.icloud.com", "icloud"},
      {"mx.zerbanix.mail.hostingsuisse.ch", "zerbanix"},
      {"a.mx.zerbanix.mail.hostingsuisse.ch", ""},  // the hosting host counts only exactly
      {"notgoogle.com", ""},
      {"mail.example.ch", ""},
      {"10.0.0.1", ""},
  };
  for (const auto& c : cases) {
    const auto provider = provider_for_mx_host(c.host);
    EXPECT_EQ(provider ? std::string(provider->id) : "", c.provider) << c.host;
  }

  // The first host is unknown, so the search has to go on to the second.
  const std::vector<std::string> hosts = {"mx.example.ch", "example-ch.mail.protection.outlook.com"};
  const auto found = detect_by_mx("Boss@Example.ch", hosts);
  // The variant tells a bad address from a good one; the optional inside it tells whether a
  // provider was recognised.
  const auto& settings = std::get<std::optional<DetectedSettings>>(found);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->provider_id, "outlook");
  EXPECT_EQ(settings->display_name, "Microsoft 365");
  EXPECT_EQ(settings->smtp_port, 587);
  EXPECT_EQ(settings->smtp_security, core::ConnectionSecurity::StartTls);
  EXPECT_FALSE(settings->from_preset);
  EXPECT_EQ(settings->detection_source, DetectionSource::Mx);
  EXPECT_EQ(settings->email, "boss@example.ch");
  EXPECT_TRUE(std::holds_alternative<InvalidAddress>(detect_by_mx("nope", hosts)));
}

TEST(ProviderPresets, HelpPagesLabelsAndAppPasswords) {
  struct Case {
    const char* id;
    bool has_page;
    std::optional<std::string_view> label;
    bool app_password;
  };
  // Ids are trimmed and lowercased. "gmail" and "google" share page and label, but only "gmail"
  // calls for an app password.
  const Case cases[] = {
      {"Gmail ", true, "Creer un mot de passe d'application Google", true},
      {"google", true, "Creer un mot de passe d'application Google", false},
      {"outlook", true, std::nullopt, false},
      {"infomaniak", true, std::nullopt, false},
      {"icloud", true, "Ouvrir appleid.apple.com", true},
      {"proton_bridge", true, "Ouvrir l'aide Proton Mail Bridge", true},
      {"srv", false, std::nullopt, false},
      {"autoconfig", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto url = provider_help_url(c.id);
    EXPECT_EQ(url.has_value(), c.has_page) << c.id;
    if (url) {
      EXPECT_TRUE(url->starts_with("https://")) << c.id;
    }
    EXPECT_EQ(provider_help_label(c.id), c.label) << c.id;
    EXPECT_EQ(recommends_app_password(c.id), c.app_password) << c.id;
  }
  EXPECT_EQ(provider_help_url("gmail"), "https://myaccount.google.com/apppasswords");
}

}  // namespace
}  // namespace zx::mail
