/*
 * Checks how a mail provider's autoconfig XML becomes account settings, which documents are
 * refused and with what text, and in which order the documents are fetched. The helpers build a
 * valid document from parts, so a case can replace one part and leave the others sound. Parsing is
 * tested on strings alone; fetching runs over a fake transport that answers chosen URLs and
 * records the requests. The URL builders are tested on their own and then supply the addresses for
 * the fetch test.
 */
#include "mail/auth/autoconfig.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_transport.hpp"

namespace zx::mail {
namespace {

// A document with an IMAP and an SMTP server; parts can be replaced to make the cases.
std::string document(const std::string& incoming,
                     const std::string& outgoing = R"(<outgoingServer type="smtp">
      <hostname>smtp.example.ch</hostname><port>465</port><socketType>SSL</socketType>
    </outgoingServer>)",
                     const std::string& extra = "<displayName>Example Mail</displayName>") {
  return "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider id=\"example.ch\">" + extra +
         incoming + outgoing + "</emailProvider></clientConfig>";
}

// The attributes go into the tag as given, so a case can vary the quotes and spacing or leave the
// type out.
std::string imap(const std::string& attributes, const std::string& body) {
  return "<incomingServer " + attributes + ">" + body + "</incomingServer>";
}

// The capitals in the host show that host names are put in lower case.
const std::string kImapBody =
    "<hostname>IMAP.example.ch</hostname><port>993</port><socketType>SSL</socketType>";

TEST(Autoconfig, ReadsTheImapAndSmtpServers) {
  // The address has a leading space and capitals, and a POP3 server comes before the IMAP one. The
  // parser therefore has to choose by type, not by position, and must accept single quotes around
  // the attribute.
  const auto settings = parse_autoconfig_xml(
      " Anna@Example.CH", document(imap("type=\"pop3\"", "<hostname>pop.example.ch</hostname>") +
                                   imap("type='imap'", kImapBody)));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->email, "anna@example.ch");
  EXPECT_EQ(settings->provider_id, "autoconfig");
  EXPECT_EQ(settings->display_name, "Example Mail");
  EXPECT_EQ(settings->imap_host, "imap.example.ch");
  EXPECT_EQ(settings->imap_port, 993);
  EXPECT_EQ(settings->imap_security, core::ConnectionSecurity::ImplicitTls);
  EXPECT_EQ(settings->smtp_host, "smtp.example.ch");
  EXPECT_EQ(settings->smtp_port, 465);
  EXPECT_EQ(settings->auth_mode, AuthMode::Password);
  EXPECT_EQ(settings->detection_source, DetectionSource::Autoconfig);
  EXPECT_EQ(settings->help_fr, "Serveur mail detecte automatiquement pour votre domaine.");
}

TEST(Autoconfig, RefusesUnusableDocuments) {
  // Still accepted: a plus sign before the port, and spaces and lower case in the socket type.
  const std::string smtp_starttls = R"(<outgoingServer type="smtp"><hostname>smtp.example.ch</hostname>
      <port>+587</port><socketType> starttls </socketType></outgoingServer>)";
  struct Case {
    std::string doc;
    std::string refusal;  // empty: accepted
  };
  // A type written with spaces around '=' is not recognised, so the document counts as having no
  // IMAP server. Ports 0 and 65536 lie just outside the valid 1 to 65535. Where several things are
  // wrong, the order of the checks shows: a bad host or port is reported before the missing socket
  // type, and the last case names the entity although its SMTP server is missing too.
  const Case cases[] = {
      {document(imap("type=\"imap\"", kImapBody), smtp_starttls), ""},
      {document(imap("type = \"imap\"", kImapBody)), "incomingServer:imap"},
      {document(imap("", kImapBody)), "incomingServer:imap"},
      {document(imap("type=\"imap\"", kImapBody), ""), "outgoingServer:smtp"},
      {document(imap("type=\"imap\"", "<hostname>%EMAILDOMAIN%</hostname><port>993</port>")),
       "imap.hostname"},
      {document(imap("type=\"imap\"", "<hostname>imap.example.ch</hostname><port>0</port>")), "imap.port"},
      {document(imap("type=\"imap\"", "<hostname>imap.example.ch</hostname><port>65536</port>")),
       "imap.port"},
      {document(imap("type=\"imap\"", "<hostname>imap.example.ch</hostname><port>993</port>")),
       "imap.socketType"},
      {document(imap("type=\"imap\"",
                     "<hostname>i.example.ch</hostname><port>993</port><socketType>plain</socketType>")),
       "unknown socket type"},
      {"<!doctype x>" + document(imap("type=\"imap\"", kImapBody)), "document type or entity declared"},
      {document(imap("type=\"imap\"", kImapBody), "", "<!ENTITY x \"y\">"),
       "document type or entity declared"},
  };
  for (const auto& c : cases) {
    const auto settings = parse_autoconfig_xml("anna@example.ch", c.doc);
    // Only the first case is accepted, so its SMTP values can be checked here for the whole table.
    if (c.refusal.empty()) {
      ASSERT_TRUE(settings) << c.doc << ": " << settings.error();
      EXPECT_EQ(settings->smtp_port, 587);
      EXPECT_EQ(settings->smtp_security, core::ConnectionSecurity::StartTls);
    } else {
      ASSERT_FALSE(settings) << c.doc;
      EXPECT_EQ(settings.error(), c.refusal) << c.doc;
    }
  }
  // The document is valid, so the refusal can only come from the address.
  EXPECT_EQ(parse_autoconfig_xml("no address", document(imap("type=\"imap\"", kImapBody))).error(),
            "invalid address");
}

TEST(Autoconfig, LoginMethodAndDisplayName) {
  // Varies the IMAP host, the login methods and the display name while the SMTP part stays fixed.
  // "TLS" is used as socket type here and must be accepted like "SSL".
  const auto with = [](const std::string& host, const std::string& auth, const std::string& extra) {
    return parse_autoconfig_xml(
        "a@example.ch",
        document(imap("type=\"imap\"", "<hostname>" + host +
                                           "</hostname><port>993</port>"
                                           "<socketType>TLS</socketType>" +
                                           auth),
                 R"(<outgoingServer type="smtp"><hostname>s.example.ch</hostname><port>465</port>
                                            <socketType>SSL</socketType></outgoingServer>)",
                 extra));
  };
  // The document says just "OAuth2"; which provider is meant follows from the IMAP host. Upper and
  // lower case in the method name make no difference.
  EXPECT_EQ(with("imap.gmail.com", "<authentication>OAuth2</authentication>", "")->auth_mode,
            AuthMode::OAuth2Google);
  EXPECT_EQ(with("outlook.office365.com", "<authentication>oauth2</authentication>", "")->auth_mode,
            AuthMode::OAuth2Microsoft);
  // With password listed before OAuth2 the result is a password login, even on a host whose OAuth2
  // provider is known.
  EXPECT_EQ(with("imap.gmail.com",
                 "<authentication>password-cleartext</authentication>"
                 "<authentication>OAuth2</authentication>",
                 "")
                ->auth_mode,
            AuthMode::Password);
  // A display name that is missing or blank is replaced by the domain of the address.
  EXPECT_EQ(with("i.example.ch", "", "")->display_name, "example.ch");
  EXPECT_EQ(with("i.example.ch", "", "<displayName> </displayName>")->display_name, "example.ch");
}

TEST(Autoconfig, BuildsUrlsFromCheckedDomains) {
  EXPECT_EQ(autoconfig_urls("example.ch"),
            (std::vector<std::string>{"https://example.ch/.well-known/autoconfig/mail/config-v1.1.xml",
                                      "https://autoconfig.example.ch/mail/config-v1.1.xml"}));
  // The capital letter in the domain is lowered before the URL is built.
  EXPECT_EQ(ispdb_url("Example.ch"), "https://autoconfig.thunderbird.net/v1.1/example.ch");
  // A slash or question mark would change the path of the URL, so such a domain gives no URLs at
  // all.
  EXPECT_TRUE(autoconfig_urls("example.ch/x?").empty());
  EXPECT_EQ(ispdb_url("127.1"), std::nullopt);
}

TEST(Autoconfig, FetchesDocumentsInTurn) {
  const std::string doc = document(imap("type=\"imap\"", kImapBody));
  const auto urls = autoconfig_urls("example.ch");

  test::FakeHttpTransport too_long_first;
  // Spaces after the root element keep the XML valid, so size alone decides: this answer is one
  // byte over the limit, the next one exactly at it.
  too_long_first.answer(urls[0], doc + std::string(kMaxAutoconfigBytes - doc.size() + 1, ' '), "text/xml");
  too_long_first.answer(urls[1], doc + std::string(kMaxAutoconfigBytes - doc.size(), ' '), "text/xml");
  const auto from_host = fetch_autoconfig(too_long_first, "a@example.ch", "example.ch");
  ASSERT_TRUE(from_host);
  EXPECT_EQ(from_host->detection_source, DetectionSource::Autoconfig);
  // Both addresses were asked in order, so the oversized answer was skipped instead of ending the
  // search.
  EXPECT_EQ(too_long_first.urls(), urls);

  test::FakeHttpTransport database_only;
  // A web page in place of the document is what many sites send for an unknown path; the search
  // has to go on to the next address.
  database_only.answer(urls[0], "<html>not found</html>", "text/html");
  database_only.answer(*ispdb_url("example.ch"), doc, "text/xml");
  const auto from_database = fetch_autoconfig(database_only, "a@example.ch", "example.ch");
  ASSERT_TRUE(from_database);
  EXPECT_EQ(from_database->detection_source, DetectionSource::Ispdb);
  EXPECT_EQ(from_database->provider_id, "autoconfig");
  // The two addresses of the domain, then the shared database. The parsed settings still say
  // "autoconfig" as provider, while the source tells where the document was found.
  EXPECT_EQ(database_only.urls().size(), 3u);
}

}  // namespace
}  // namespace zx::mail
