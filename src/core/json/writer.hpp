#pragma once
// Writing JSON. Records are built as `ordered_json` (members in the record's declared order) and
// written compactly; values built in memory use `nlohmann::json`, whose members are sorted by key.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zx::core::json {

using Ordered = nlohmann::ordered_json;

// Compact text: no white space between tokens, non-ASCII written as UTF-8, invalid UTF-8 replaced.
std::string write_compact(const Ordered& value);
std::string write_compact(const nlohmann::json& value);

// Appends `text` as a JSON string (the escapes of the compact writer) to `out` in place: callers that
// write secrets reserve `out`'s room first, so no growth leaves an unwiped copy behind.
void append_json_string(std::string& out, std::string_view text);

// An optional value, or null.
template <class T>
Ordered or_null(const std::optional<T>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

}  // namespace zx::core::json
