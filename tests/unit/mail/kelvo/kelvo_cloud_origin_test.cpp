/*
 * Checks which URLs the cloud client accepts and the French text of each refusal. Request paths
 * are joined to a fixed host, full URLs are compared with that host after parsing, and tenant base
 * URLs must name a host in the tenant zone or the fixed host itself. Tables pair an input with
 * either the normalised URL or the refusal, so accepted and refused inputs sit side by side. The
 * last check chains two of the others: the tenant base first, then the request path.
 */
#include "mail/kelvo/kelvo_cloud_origin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zx::mail {
namespace {

using Kind = CloudClientError::Kind;

// The first value is the single fixed host; the second is the zone whose direct subdomains are
// tenant hosts.
const KelvoCloudOrigin kOrigin{"cloud.kelvo.test", "tenants.kelvo.test"};

// The answer of a check as text: the URL accepted, or the French text of the refusal.
template <class Answer>
std::string outcome(const Answer& answer) {
  // The serialised URL is compared rather than the input, so the tables also pin down what parsing
  // normalises.
  return answer ? answer->href() : fmt_cloud_client_error(answer.error());
}

struct Case {
  std::string input;
  std::string expected;
};

TEST(KelvoCloudOrigin, RequestPathsStayOnTheFixedOrigin) {
  // A path needs exactly one leading slash: two would start a new host, and "@evil.test/x" put
  // straight after the fixed host would turn that host into user information. Two dots in a row
  // are refused even inside a name, as in "x..y". Blanks and line separators are refused too,
  // including the Unicode ones U+00A0, U+2028 and U+0085.
  const std::vector<Case> cases = {
      {"/api/kelvo/upload", "https://cloud.kelvo.test/api/kelvo/upload"},
      {"/api/kelvo/upload?x=1&y=2", "https://cloud.kelvo.test/api/kelvo/upload?x=1&y=2"},
      {"/", "https://cloud.kelvo.test/"},
      {"", "URL invalide : "},
      {"api/kelvo/upload", "URL invalide : api/kelvo/upload"},
      {"//evil.test/x", "URL invalide : //evil.test/x"},
      {"/api/../admin", "URL invalide : /api/../admin"},
      {"/api/x..y", "URL invalide : /api/x..y"},
      {"/api/kelvo upload", "URL invalide : /api/kelvo upload"},
      {"/api/kelvo\tupload", "URL invalide : /api/kelvo\tupload"},
      {"/api/\r\nHost: x", "URL invalide : /api/\r\nHost: x"},
      {"/api/\u00a0", "URL invalide : /api/\u00a0"},
      {"/api/\u2028", "URL invalide : /api/\u2028"},
      {"/api/\u0085", "URL invalide : /api/\u0085"},
      {"@evil.test/x", "URL invalide : @evil.test/x"},
      // After the first slash an at sign is part of the path, not user information.
      {"/@evil.test", "https://cloud.kelvo.test/@evil.test"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(cloud_endpoint_url(kOrigin, c.input)), c.expected) << c.input;
}

TEST(KelvoCloudOrigin, FixedOriginUrlsAreCheckedAfterParsing) {
  const std::vector<Case> cases = {
      {"https://cloud.kelvo.test/a", "https://cloud.kelvo.test/a"},
      {"https://CLOUD.Kelvo.TEST/a", "https://cloud.kelvo.test/a"},
      {"https://cloud.kelvo.test:443/a", "https://cloud.kelvo.test/a"},
      {"https://cloud.kelvo.test/a/../b", "https://cloud.kelvo.test/b"},
      {"https://cloud.kelvo.test:8443/a",
       "origine interdite pour le client Cloud : https://cloud.kelvo.test:8443/a"},
      {"http://cloud.kelvo.test/a", "origine interdite pour le client Cloud : http://cloud.kelvo.test/a"},
      {"https://user@cloud.kelvo.test/a",
       "origine interdite pour le client Cloud : https://user@cloud.kelvo.test/a"},
      {"https://:pw@cloud.kelvo.test/a",
       "origine interdite pour le client Cloud : https://:pw@cloud.kelvo.test/a"},
      {"https://cloud.kelvo.test.evil.test/",
       "origine interdite pour le client Cloud : https://cloud.kelvo.test.evil.test/"},
      {"https://cloud.kelvo.test@evil.test/",
       "origine interdite pour le client Cloud : https://cloud.kelvo.test@evil.test/"},
      {"https://127.0.0.1/a", "origine interdite pour le client Cloud : https://127.0.0.1/a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(parse_fixed_origin_url(kOrigin, c.input)), c.expected) << c.input;
  // Without a host the text cannot be parsed, so the kind is an invalid URL and not a forbidden
  // origin.
  EXPECT_EQ(parse_fixed_origin_url(kOrigin, "https://").error().kind, Kind::InvalidUrl);
}

TEST(KelvoCloudOrigin, ABuildWithoutHostAcceptsNoUrl) {
  const KelvoCloudOrigin none{};
  EXPECT_FALSE(cloud_endpoint_url(none, "/api/kelvo/upload"));
  EXPECT_FALSE(parse_tenant_base_url(none, "https://acme.kelvo.test"));
  // A label, a dot and an empty zone would spell exactly "acme.", so a bare suffix comparison
  // would accept this host.
  EXPECT_FALSE(is_tenant_host(none, "acme."));
}

TEST(KelvoCloudOrigin, TenantHostsAreOneLowerCaseLabelInTheZone) {
  // The label before the zone has 1 to 63 characters, the DNS limit, made of lower-case letters,
  // digits and inner hyphens. "acmetenants.kelvo.test" shows that the dot before the zone is
  // required, and "a.b" that a single label is allowed. Upper case is refused here because the
  // host is taken as it stands; the base URL check below sees it lower-cased by the parser.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"acme.tenants.kelvo.test", true},
      {"a.tenants.kelvo.test", true},
      {"a-1.tenants.kelvo.test", true},
      {std::string(63, 'a') + ".tenants.kelvo.test", true},
      {std::string(64, 'a') + ".tenants.kelvo.test", false},
      {".tenants.kelvo.test", false},
      {"tenants.kelvo.test", false},
      {"-acme.tenants.kelvo.test", false},
      {"acme-.tenants.kelvo.test", false},
      {"localhost.tenants.kelvo.test", false},
      {"a.b.tenants.kelvo.test", false},
      {"Acme.tenants.kelvo.test", false},
      {"ac_me.tenants.kelvo.test", false},
      {"acmetenants.kelvo.test", false},
      {"acme.tenants.kelvo.test.evil", false},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(is_tenant_host(kOrigin, host), expected) << host;
}

TEST(KelvoCloudOrigin, TenantBasesNameOnlyAHost) {
  const std::string forbidden = "origine interdite pour le client Cloud : ";
  const std::vector<Case> cases = {
      {"https://acme.tenants.kelvo.test", "https://acme.tenants.kelvo.test/"},
      {"https://ACME.Tenants.kelvo.test/", "https://acme.tenants.kelvo.test/"},
      {"  https://acme.tenants.kelvo.test  ", "https://acme.tenants.kelvo.test/"},
      {"https://cloud.kelvo.test", "https://cloud.kelvo.test/"},
      {"https://-acme.tenants.kelvo.test", forbidden + "https://-acme.tenants.kelvo.test"},
      {"https://acme-.tenants.kelvo.test", forbidden + "https://acme-.tenants.kelvo.test"},
      {"https://localhost.tenants.kelvo.test", forbidden + "https://localhost.tenants.kelvo.test"},
      {"https://" + std::string(64, 'a') + ".tenants.kelvo.test",
       forbidden + "https://" + std::string(64, 'a') + ".tenants.kelvo.test"},
      {"https://acme.tenants.kelvo.test/x", forbidden + "https://acme.tenants.kelvo.test/x"},
      {"https://acme.tenants.kelvo.test/?q", forbidden + "https://acme.tenants.kelvo.test/?q"},
      {"https://acme.tenants.kelvo.test/#f", forbidden + "https://acme.tenants.kelvo.test/#f"},
      {"https://acme.tenants.kelvo.test:444", forbidden + "https://acme.tenants.kelvo.test:444"},
      {"https://u@acme.tenants.kelvo.test", forbidden + "https://u@acme.tenants.kelvo.test"},
      {"http://acme.tenants.kelvo.test", forbidden + "http://acme.tenants.kelvo.test"},
      {" https://evil.test ", forbidden + " https://evil.test "},
      {"https://acme .tenants.kelvo.test", "URL invalide : https://acme .tenants.kelvo.test"},
      {"   ", "URL invalide :    "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(parse_tenant_base_url(kOrigin, c.input)), c.expected) << c.input;
}

TEST(KelvoCloudOrigin, TenantRequestUrlsStayOnTheTenantsHost) {
  // The base's trailing slash does not double the one that starts the path. In the two refusals
  // below, the quoted text tells which argument failed: the path in the first, the base in the
  // second.
  EXPECT_EQ(outcome(validate_cloud_url(kOrigin, "https://acme.tenants.kelvo.test/", "/api/kelvo/upload")),
            "https://acme.tenants.kelvo.test/api/kelvo/upload");
  EXPECT_EQ(outcome(validate_cloud_url(kOrigin, "https://acme.tenants.kelvo.test", "//evil.test")),
            "URL invalide : //evil.test");
  EXPECT_EQ(outcome(validate_cloud_url(kOrigin, "https://evil.test", "/api")),
            "origine interdite pour le client Cloud : https://evil.test");
}

TEST(KelvoCloudOrigin, ErrorTexts) {
  EXPECT_EQ(fmt_cloud_client_error({Kind::HttpClientBuild, "x"}), "construction du client HTTP echouee : x");
  EXPECT_EQ(fmt_cloud_client_error({Kind::HttpRequest, "y"}), "erreur requete HTTP : y");
}

}  // namespace
}  // namespace zx::mail
