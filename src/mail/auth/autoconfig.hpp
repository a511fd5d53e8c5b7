#pragma once
// Mail autoconfiguration documents (format version 1.1): where they are published, and reading the
// IMAP and SMTP servers out of one. The document is never parsed as XML: elements are found by plain
// text search, and a document that declares a document type or an entity is refused outright, so
// that no entity expansion or external reference can happen.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "mail/auth/detected_settings.hpp"

namespace zx::mail {

inline constexpr std::size_t kMaxAutoconfigBytes = 131'072;

// The settings of the document, or the reason it is refused (for diagnosis only, never shown):
// "invalid address", "document type or entity declared", "incomingServer:imap",
// "outgoingServer:smtp", "imap.hostname", "imap.port", "imap.socketType", "smtp.hostname",
// "smtp.port", "smtp.socketType", "unknown socket type".
std::expected<DetectedSettings, std::string> parse_autoconfig_xml(std::string_view address,
                                                                  std::string_view document);

// The domain's own two document URLs (its web server, then its autoconfig host), or none when the
// domain does not pass the address check.
std::vector<std::string> autoconfig_urls(std::string_view domain);
// The public ISP database's URL for the domain, by the same check.
std::optional<std::string> ispdb_url(std::string_view domain);

// Fetches the domain's documents, then the database's, one after the other; the first document that
// reads gives the settings (source "ispdb" when it came from the database). None when none does.
std::optional<DetectedSettings> fetch_autoconfig(core::http::Transport& transport, std::string_view address,
                                                 std::string_view domain);

}  // namespace zx::mail
