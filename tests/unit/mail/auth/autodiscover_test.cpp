/*
 * Checks how mail settings are found for an address: a built-in preset, then MX records, SRV
 * records, the domain's autoconfig documents, the public database, and finally a guess. The
 * Discovery helper runs one search over a fake transport, so a test answers the URLs that matter
 * and leaves the others without an answer, which sends the search on to the next means. Results
 * are judged by their source and values and by the list of URLs asked. The last test runs the same
 * path with the real client against a local HTTPS server.
 */
#include "mail/auth/autodiscover.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "mail/auth/autoconfig.hpp"
#include "mail/auth/dns_over_https.hpp"
#include "support/fake_http_transport.hpp"
#include "support/http_test_server.hpp"

namespace zx::mail {
namespace {

// Start of the URLs of the resolver that is asked first; an answer here saves the question to the
// second one.
const std::string kCloudflare = "https://cloudflare-dns.com/dns-query?";

// Builds the JSON of a DNS-over-HTTPS answer. The types used are 15 for MX, with data "preference
// host", and 33 for SRV, with data "priority weight port host". The data is put in without
// escaping, so it must not contain quotes.
std::string records(int type, const std::vector<std::string>& data) {
  std::string answers;
  for (const std::string& d : data)
    answers += (answers.empty() ? "" : ",") + std::string(R"({"type":)") + std::to_string(type) +
               R"(,"data":")" + d + "\"}";
  return R"({"Status":0,"Answer":[)" + answers + "]}";
}

// Its servers are under example.ch whatever domain is searched, so finding these hosts in a result
// proves that the document was used.
const std::string kDocument = R"(<clientConfig><emailProvider id="x"><displayName>Example AG</displayName>
  <incomingServer type="imap"><hostname>imap.example.ch</hostname><port>993</port><socketType>SSL</socketType>
  </incomingServer><outgoingServer type="smtp"><hostname>smtp.example.ch</hostname><port>587</port>
  <socketType>STARTTLS</socketType></outgoingServer></emailProvider></clientConfig>)";

// Runs a discovery over a fake transport shared across the call, recording whether one was built.
struct Discovery {
  std::unique_ptr<test::FakeHttpTransport> fake = std::make_unique<test::FakeHttpTransport>();
  // Counts calls of the factory, so a test can show that no client was even created, not just that
  // nothing was sent.
  int clients_built = 0;
  // The first flag is for Google, the second for Microsoft.
  OAuthReadiness readiness{true, false};

  std::expected<AutodiscoverResultDto, InvalidAddress> run(std::string_view address) {
    return autodiscover(
        address,
        [this]() -> std::unique_ptr<core::http::Transport> {
          ++clients_built;
          return fake->handle();
        },
        [this] { return readiness; });
  }
};

TEST(Autodiscover, PresetDomainAndInvalidAddressSendNothing) {
  Discovery discovery;
  // Surrounding spaces and capitals must not keep the domain from matching its preset.
  const auto preset = discovery.run("  Anna@GMAIL.com");
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->detection_source, "preset");
  EXPECT_TRUE(preset->from_preset);
  EXPECT_TRUE(preset->detected);
  EXPECT_EQ(preset->auth_mode, "oauth2_google");
  EXPECT_TRUE(preset->oauth_ready);

  // No '@', two of them, a space, a domain without a dot, and an address of 245 + 11 = 256
  // characters.
  for (const std::string& address :
       std::vector<std::string>{"no-at.example.ch", "a@b@example.ch", "a b@example.ch", "a@example",
                                std::string(245, 'a') + "@example.ch"}) {
    const auto invalid = discovery.run(address);
    EXPECT_FALSE(invalid) << address;
  }
  // Covers the preset run and the refused addresses together: the client is created only once a
  // network question has to be asked.
  EXPECT_EQ(discovery.clients_built, 0);
  EXPECT_TRUE(discovery.fake->sent().empty());
}

TEST(Autodiscover, RecognisesHostedDomainsFromMx) {
  Discovery microsoft;
  // The domain itself says nothing about the host; the name of its mail exchanger does. DNS writes
  // full names with a dot at the end, which the matching has to allow for.
  microsoft.fake->answer(kCloudflare + "name=example.ch&type=MX",
                         records(15, {"0 example-ch.mail.protection.outlook.com."}));
  const auto outlook = microsoft.run("boss@example.ch");
  ASSERT_TRUE(outlook);
  EXPECT_EQ(outlook->provider_id, "outlook");
  EXPECT_EQ(outlook->display_name, "Microsoft 365");
  EXPECT_EQ(outlook->auth_mode, "oauth2_microsoft");
  EXPECT_EQ(outlook->smtp_port, 587);
  EXPECT_EQ(outlook->smtp_security, "starttls");
  EXPECT_FALSE(outlook->oauth_ready);  // equal to microsoft_oauth_ready
  EXPECT_FALSE(outlook->microsoft_oauth_ready);
  EXPECT_EQ(outlook->help_link_label_fr, std::nullopt);
  EXPECT_EQ(outlook->detection_source, "mx");
  // The MX answer is enough, so no SRV record or document is asked for.
  EXPECT_EQ(microsoft.fake->sent().size(), 1u);

  Discovery google;
  // With no Google sign-in available the result still names OAuth2, but recommends an app password
  // as the way in.
  google.readiness = {false, false};
  google.fake->answer(kCloudflare + "name=example.ch&type=MX", records(15, {"1 aspmx.l.google.com."}));
  const auto workspace = google.run("boss@example.ch");
  ASSERT_TRUE(workspace);
  EXPECT_EQ(workspace->provider_id, "gmail");
  EXPECT_EQ(workspace->display_name, "Google Workspace");
  EXPECT_EQ(workspace->auth_mode, "oauth2_google");
  EXPECT_FALSE(workspace->oauth_ready);  // no Google client configured
  EXPECT_TRUE(workspace->app_password_recommended);
  EXPECT_EQ(workspace->help_link_label_fr, "Creer un mot de passe d'application Google");
}

TEST(Autodiscover, UsesServiceRecords) {
  const std::string imaps = kCloudflare + "name=_imaps._tcp.example.ch&type=SRV";
  const std::string submissions = kCloudflare + "name=_submissions._tcp.example.ch&type=SRV";
  const std::string submission = kCloudflare + "name=_submission._tcp.example.ch&type=SRV";

  // The MX question has no answer here, so the search goes on to SRV records. Both submission
  // services exist, and the one with TLS from the start wins over STARTTLS.
  Discovery both;
  both.fake->answer(imaps, records(33, {"0 0 993 imap.example.ch."}));
  both.fake->answer(submissions, records(33, {"0 0 465 smtp.example.ch."}));
  both.fake->answer(submission, records(33, {"0 0 587 smtp.example.ch."}));
  const auto tls = both.run("a@example.ch");
  ASSERT_TRUE(tls);
  EXPECT_EQ(tls->detection_source, "srv");
  EXPECT_EQ(tls->provider_id, "srv");
  EXPECT_EQ(tls->display_name, "Serveur mail detecte automatiquement");
  EXPECT_EQ(tls->smtp_port, 465);
  EXPECT_EQ(tls->smtp_security, "implicit_tls");
  EXPECT_EQ(tls->help_fr, "Serveur mail detecte automatiquement (RFC 6186 SRV).");

  // Without a _submissions record the _submission one is used, with port 587 and STARTTLS.
  Discovery starttls;
  starttls.fake->answer(imaps, records(33, {"0 0 993 imap.example.ch."}));
  starttls.fake->answer(submission, records(33, {"0 0 587 smtp.example.ch."}));
  const auto plain_submission = starttls.run("a@example.ch");
  ASSERT_TRUE(plain_submission);
  EXPECT_EQ(plain_submission->smtp_port, 587);
  EXPECT_EQ(plain_submission->smtp_security, "starttls");

  // Submission records without an IMAP record are never asked for.
  Discovery submission_only;
  submission_only.fake->answer(submissions, records(33, {"0 0 465 smtp.example.ch."}));
  ASSERT_TRUE(submission_only.run("a@example.ch"));
  // The search text also matches "_submissions", so one check covers both services.
  for (const std::string& url : submission_only.fake->urls())
    EXPECT_EQ(url.find("_submission"), std::string::npos);
}

TEST(Autodiscover, AsksEachMeansInOrderThenGuesses) {
  Discovery imap_only;
  // An IMAP record alone is not a usable result, since the SMTP server is unknown. The search
  // therefore runs through all the means that follow.
  imap_only.fake->answer(kCloudflare + "name=_imaps._tcp.example.ch&type=SRV",
                         records(33, {"0 0 993 imap.example.ch."}));
  const auto guessed = imap_only.run("a@example.ch");
  ASSERT_TRUE(guessed);
  std::vector<std::string> expected;
  for (const char* name : {"example.ch", "_imaps._tcp.example.ch", "_submissions._tcp.example.ch",
                           "_submission._tcp.example.ch"}) {
    // A question without an answer goes to the second resolver as well. That makes 2 requests for
    // MX, 1 for IMAP and 2 for each submission service, 7 in all; the two documents and the
    // database bring the list to 10.
    const auto urls = doh_query_urls(name, std::string(name) == "example.ch" ? "MX" : "SRV");
    expected.push_back(urls[0]);
    // The answered IMAP query ends at the first resolver.
    if (!std::string(name).starts_with("_imaps")) expected.push_back(urls[1]);
  }
  for (const std::string& url : autoconfig_urls("example.ch")) expected.push_back(url);
  expected.push_back(*ispdb_url("example.ch"));
  EXPECT_EQ(imap_only.fake->urls(), expected);

  EXPECT_EQ(guessed->detection_source, "heuristic");
  // A guess is a successful result with detected left false, so callers must look at this flag
  // before presenting the servers as found.
  EXPECT_FALSE(guessed->detected);
  EXPECT_EQ(guessed->provider_id, "imap");
  EXPECT_EQ(guessed->display_name, "example.ch");
  // Made from "mail." and the domain; the host of the lone IMAP record is not mixed into the
  // guess.
  EXPECT_EQ(guessed->imap_host, "mail.example.ch");
  EXPECT_EQ(guessed->imap_port, 993);
  EXPECT_EQ(guessed->smtp_host, "mail.example.ch");
  EXPECT_EQ(guessed->smtp_port, 465);
  EXPECT_EQ(guessed->help_fr,
            "Aucun serveur automatique trouve pour example.ch. Verifiez mail.example.ch ci-dessous.");
}

TEST(Autodiscover, ReadsAutoconfigurationDocuments) {
  const auto urls = autoconfig_urls("example.ch");
  Discovery from_host;
  // A failed request at the first address must not end the search, as the second may still answer.
  from_host.fake->fail(urls[0]);
  from_host.fake->answer(urls[1], kDocument, "text/xml");
  const auto autoconfig = from_host.run("a@example.ch");
  ASSERT_TRUE(autoconfig);
  EXPECT_EQ(autoconfig->detection_source, "autoconfig");
  EXPECT_EQ(autoconfig->display_name, "Example AG");
  EXPECT_EQ(autoconfig->smtp_security, "starttls");
  EXPECT_TRUE(autoconfig->detected);

  // Neither address of the domain has an answer, which leaves the database.
  Discovery from_database;
  from_database.fake->answer(*ispdb_url("example.ch"), kDocument, "text/xml");
  const auto ispdb = from_database.run("a@example.ch");
  ASSERT_TRUE(ispdb);
  EXPECT_EQ(ispdb->detection_source, "ispdb");
  EXPECT_EQ(ispdb->provider_id, "autoconfig");
}

// A factory that returns null means that no client could be made. The search then skips every
// network step and returns the guess instead of an error.
TEST(Autodiscover, GuessesAtOnceWithoutClient) {
  const auto result = autodiscover(
      "a@example.ch", [] { return std::unique_ptr<core::http::Transport>(); },
      [] { return OAuthReadiness{}; });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->detection_source, "heuristic");
  EXPECT_FALSE(result->google_oauth_ready);
}

// The real client over HTTPS, verified against a test CA: resolvers and the domain's hosts are
// names that connect-to rules send to one loopback server.
TEST(Autodiscover, RunsAgainstAnHttpsServer) {
  // The process id keeps runs side by side from sharing the certificate files.
  const auto dir = std::filesystem::temp_directory_path() / ("zx-discovery-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::string> hosts = {"cloudflare-dns.com", "dns.google", "example.test",
                                          "autoconfig.example.test", "autoconfig.thunderbird.net"};
  // The client checks the name in each URL against the certificate, so every host it may contact
  // has to be listed.
  const auto certs = test::make_test_certificates(hosts, {}, dir);
  test::HttpTestServer server(&certs);
  // The MX host belongs to no known provider, and status 3 means that the name does not exist.
  // Both DNS steps therefore end without a result.
  server.on("/dns-query", [](const test::SeenRequest& request) {
    if (request.target.find("type=MX") != std::string::npos)
      return test::Reply{
          200, {{"Content-Type", "application/dns-json"}}, records(15, {"10 mx.example.test."})};
    return test::Reply{200, {{"Content-Type", "application/dns-json"}}, R"({"Status":3})"};
  });
  // This is the path on the autoconfig host, the second address tried; no handler is registered
  // for the path under the domain itself.
  server.on("/mail/config-v1.1.xml", test::Reply{200, {{"Content-Type", "text/xml"}}, kDocument});

  core::http::Overrides overrides;
  overrides.ca_file = certs.ca_file.string();
  for (const std::string& host : hosts)
    overrides.connect_to.push_back(host + ":443:127.0.0.1:" + std::to_string(server.port()));
  const auto result =
      autodiscover("anna@example.test", discovery_client_factory(overrides), [] { return OAuthReadiness{}; });
  // The client needs the CA file until the search is over. Removing the directory before the
  // assertions leaves nothing behind if one of them ends the test.
  std::filesystem::remove_all(dir);

  ASSERT_TRUE(result);
  EXPECT_EQ(result->detection_source, "autoconfig");
  EXPECT_EQ(result->imap_host, "imap.example.ch");
  const auto seen = server.seen();
  ASSERT_FALSE(seen.empty());
  // The first request seen is the DNS question, which carries the client's own user agent and asks
  // for DNS JSON.
  EXPECT_EQ(seen.front().header("user-agent"), "ZerbanixMail/2.0.1");
  EXPECT_EQ(seen.front().header("accept"), "application/dns-json");
}

}  // namespace
}  // namespace zx::mail
