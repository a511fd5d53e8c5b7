#pragma once
// MX and SRV lookups through public DNS-over-HTTPS resolvers (JSON form), and the reading of their
// answers. The system resolver is not used for these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"

namespace zx::mail {

inline constexpr std::size_t kMaxDohAnswerBytes = 65'536;

// The resolvers' query URLs for a name and a record type ("MX", "SRV"), in the order they are asked.
// Name and type are inserted as they are.
std::vector<std::string> doh_query_urls(std::string_view name, std::string_view type);

// The first usable answer body (2xx, readable as text, at most 64 KiB), asking the resolvers in turn
// through `transport`; none when none answers usably. Blocks for at most the transport's limits per
// resolver.
std::optional<std::string> doh_query(core::http::Transport& transport, std::string_view name,
                                     std::string_view type);

// MX hosts, lowest preference first (ties by name), lower-cased, without trailing full stops or
// repeats. Empty when the answer says nothing usable.
std::vector<std::string> parse_mx_answers(std::string_view body);

struct SrvTarget {
  std::string host;  // lower case, no trailing full stop
  std::uint16_t port = 0;

  bool operator==(const SrvTarget&) const = default;
};

// SRV targets by priority (lowest first), then weight (highest first), stable; port 0 and the "."
// target are skipped.
std::vector<SrvTarget> parse_srv_answers(std::string_view body);

}  // namespace zx::mail
