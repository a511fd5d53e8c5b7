#pragma once
// The JSON answer of a DNS-over-HTTPS resolver (application/dns-json). Only read, never written.
// Every key is optional; the capitals of `Status` and `Answer` are how the resolvers spell them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"

namespace zx::mail {

struct DohAnswer {
  std::optional<std::uint16_t> type;  // 15 for MX, 33 for SRV
  std::optional<std::string> data;    // presentation form

  bool operator==(const DohAnswer&) const = default;
};

struct DohResponse {
  std::optional<std::uint32_t> status;           // key `Status`: the DNS response code
  std::optional<std::vector<DohAnswer>> answer;  // key `Answer`, in the resolver's order

  bool operator==(const DohResponse&) const = default;
};

// An object, or an array of exactly as many values as keys; null counts as absent. A failure inside
// one answer fails the whole read.
core::json::Read<DohResponse> parse_doh_response_json(std::string_view body);

}  // namespace zx::mail
