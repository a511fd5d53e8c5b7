/*
 * Finds a domain's mail server settings by fetching autoconfig XML documents and reading them with
 * plain text searches rather than an XML parser. fetch_autoconfig builds the candidate URLs,
 * downloads them one after another and hands each document to parse_autoconfig_xml, which cuts out
 * the IMAP and SMTP blocks and checks the host, port and socket type of both. The first document
 * that passes wins, while a failed download or a refused document only moves the search on. The
 * views cut from a document point into its text, so it has to outlive them.
 */
#include "mail/auth/autoconfig.hpp"

#include "core/http.hpp"
#include "core/text.hpp"
#include "mail/auth/domain_check.hpp"

namespace zx::mail {
namespace {

using Refusal = std::unexpected<std::string>;

// Changes only the ASCII letters a to z, so the bytes of multi-byte UTF-8 characters pass through
// untouched and the length stays the same.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The content of the first `<name ...>` element whose start tag holds type="wanted" or type='wanted'.
std::optional<std::string_view> find_server_block(std::string_view document, std::string_view name,
                                                  std::string_view type) {
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  const std::string double_quoted = "type=\"" + std::string(type) + "\"";
  const std::string single_quoted = "type='" + std::string(type) + "'";
  std::size_t from = 0;
  while (true) {
    const std::size_t start = document.find(open, from);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t tag_end = document.find('>', start);
    if (tag_end == std::string_view::npos) return std::nullopt;
    const std::size_t close_start = document.find(close, start);
    if (close_start == std::string_view::npos) return std::nullopt;
    // A start tag that runs past its own closing tag is malformed and passed over.
    if (tag_end < close_start) {
      const std::string_view start_tag = document.substr(start, tag_end - start);
      if (start_tag.find(double_quoted) != std::string_view::npos ||
          start_tag.find(single_quoted) != std::string_view::npos)
        return document.substr(tag_end + 1, close_start - tag_end - 1);
    }
    // Resuming after the closing tag skips a block of another type whole, for example a pop3
    // incomingServer listed before the imap one, and moves the search forward on every pass so the
    // loop ends.
    from = close_start + close.size();
  }
}

// The trimmed text between the first exact `<name>` and the `</name>` after it.
std::optional<std::string_view> element_text(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t content = start + open.size();
  const std::size_t end = text.find(close, content);
  if (end == std::string_view::npos) return std::nullopt;
  // An empty element gives an empty text rather than none, and entity references are left as
  // written.
  return core::trim(text.substr(content, end - content));
}

struct Server {
  std::string host;
  std::uint16_t port = 0;
  core::ConnectionSecurity security = core::ConnectionSecurity::ImplicitTls;
};

// Reads one server block and stops at the first bad field, naming it after prefix: an imap block
// whose port is missing, unreadable or 0 gives "imap.port".
std::expected<Server, std::string> read_server(std::string_view block, std::string_view prefix) {
  const std::string p(prefix);
  const auto host = element_text(block, "hostname");
  if (!host) return Refusal(p + ".hostname");
  Server server;
  // Lower-cased before the check, which also lets login_method compare the IMAP host with a
  // lower-case suffix.
  server.host = core::ascii_lower(*host);
  if (!is_valid_domain(server.host)) return Refusal(p + ".hostname");
  const auto port_text = element_text(block, "port");
  const auto port = port_text ? parse_decimal_u16(*port_text) : std::nullopt;
  if (!port || *port == 0) return Refusal(p + ".port");
  server.port = *port;
  const auto socket_type = element_text(block, "socketType");
  if (!socket_type) return Refusal(p + ".socketType");
  if (core::ascii_iequals(*socket_type, "SSL") || core::ascii_iequals(*socket_type, "TLS")) {
    server.security = core::ConnectionSecurity::ImplicitTls;
  } else if (core::ascii_iequals(*socket_type, "STARTTLS")) {
    server.security = core::ConnectionSecurity::StartTls;
  } else {
    // Any other value, such as "plain", refuses the whole document, so settings without TLS never
    // come out of here.
    return Refusal("unknown socket type");
  }
  return server;
}

// Only the first authentication element of the incoming block counts. With oauth2 there,
// imap.gmail.com gives OAuth2Google and a host with another ending gives OAuth2Microsoft; a
// missing element or another method means a password.
AuthMode login_method(std::string_view incoming_block, std::string_view imap_host) {
  const auto authentication = element_text(incoming_block, "authentication");
  if (!authentication || !core::ascii_iequals(*authentication, "oauth2")) return AuthMode::Password;
  // A plain text suffix, as the documents of Google-hosted domains name Google's servers.
  return imap_host.ends_with("gmail.com") ? AuthMode::OAuth2Google : AuthMode::OAuth2Microsoft;
}

// The document at `url` as text, or none when it cannot be had or is too long.
std::optional<std::string> fetch_document(core::http::Transport& transport, const std::string& url) {
  core::http::Request request;
  request.url = url;
  request.max_body_bytes = 4 * kMaxAutoconfigBytes;  // the limit that counts is on the text
  const auto response = transport.send(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto text = core::http::body_text(*response);
  if (!text || text->size() > kMaxAutoconfigBytes) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> checked_domain(std::string_view domain) {
  // The made-up local part lets the address parser check a bare domain before it is put into a
  // URL.
  return parse_email_domain("probe@" + std::string(domain));
}

}  // namespace

std::expected<DetectedSettings, std::string> parse_autoconfig_xml(std::string_view address,
                                                                  std::string_view document) {
  const auto domain = parse_email_domain(address);
  if (!domain) return Refusal("invalid address");
  // The upper-case copy serves only this check, so a declaration is caught in any letter case; the
  // values are read from the original document.
  const std::string upper = ascii_upper(document);
  if (upper.find("<!DOCTYPE") != std::string::npos || upper.find("<!ENTITY") != std::string::npos)
    return Refusal("document type or entity declared");
  const auto incoming = find_server_block(document, "incomingServer", "imap");
  if (!incoming) return Refusal("incomingServer:imap");
  const auto outgoing = find_server_block(document, "outgoingServer", "smtp");
  if (!outgoing) return Refusal("outgoingServer:smtp");
  const auto imap = read_server(*incoming, "imap");
  if (!imap) return Refusal(imap.error());
  const auto smtp = read_server(*outgoing, "smtp");
  if (!smtp) return Refusal(smtp.error());
  // Taken from the first displayName in the whole document, with the address's domain standing in
  // when it is missing or empty.
  const auto display_name = element_text(document, "displayName");
  return DetectedSettings{
      .email = core::ascii_lower(core::trim(address)),
      .provider_id = "autoconfig",
      .display_name = std::string(display_name && !display_name->empty() ? *display_name : *domain),
      .imap_host = imap->host,
      .imap_port = imap->port,
      .imap_security = imap->security,
      .smtp_host = smtp->host,
      .smtp_port = smtp->port,
      .smtp_security = smtp->security,
      .help_fr = "Serveur mail detecte automatiquement pour votre domaine.",
      .from_preset = false,
      .auth_mode = login_method(*incoming, imap->host),
      .detection_source = DetectionSource::Autoconfig,
  };
}

std::vector<std::string> autoconfig_urls(std::string_view domain) {
  const auto checked = checked_domain(domain);
  if (!checked) return {};
  return {"https://" + *checked + "/.well-known/autoconfig/mail/config-v1.1.xml",
          "https://autoconfig." + *checked + "/mail/config-v1.1.xml"};
}

std::optional<std::string> ispdb_url(std::string_view domain) {
  const auto checked = checked_domain(domain);
  if (!checked) return std::nullopt;
  return "https://autoconfig.thunderbird.net/v1.1/" + *checked;
}

std::optional<DetectedSettings> fetch_autoconfig(core::http::Transport& transport, std::string_view address,
                                                 std::string_view domain) {
  // A domain that fails the check yields no URLs at all, so the list stays empty and no request is
  // sent.
  std::vector<std::pair<std::string, DetectionSource>> sources;
  for (std::string& url : autoconfig_urls(domain))
    sources.emplace_back(std::move(url), DetectionSource::Autoconfig);
  // Last in the list, so the shared database is asked only after the domain's own two locations
  // gave nothing usable.
  if (auto url = ispdb_url(domain)) sources.emplace_back(std::move(*url), DetectionSource::Ispdb);
  for (const auto& [url, source] : sources) {
    const auto document = fetch_document(transport, url);
    if (!document) continue;
    auto settings = parse_autoconfig_xml(address, *document);
    if (!settings) continue;
    // parse_autoconfig_xml marks each result as Autoconfig; which source the document came from is
    // known only here.
    settings->detection_source = source;
    return std::move(*settings);
  }
  return std::nullopt;
}

}  // namespace zx::mail
