#pragma once
// A WHERE condition assembled from fixed SQL parts and the values bound to their placeholders, in
// placeholder order. Parts are always program text; outside input only ever reaches `values`.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/sqlite.hpp"

namespace zx::mail {

using SqlValue = std::variant<std::string, std::int64_t>;

struct SqlWhere {
  std::vector<std::string> parts;
  std::vector<SqlValue> values;

  void add(std::string part) { parts.push_back(std::move(part)); }
  void add(std::string part, SqlValue value) {
    parts.push_back(std::move(part));
    values.push_back(std::move(value));
  }

  // The parts joined with " AND ", or "1=1" when there is none.
  std::string text() const;
};

// Binds `values` to parameters 1, 2, ... and answers the index of the next parameter.
int bind_values(core::Statement& statement, const std::vector<SqlValue>& values);

// The LIKE pattern that finds `value` anywhere in a text, with "%", "_" and the escape character
// itself escaped so that they match themselves; use it with `kLikeEscape` after the pattern.
std::string like_contains_pattern(std::string_view value);
inline constexpr std::string_view kLikeEscape = " ESCAPE '\\'";

}  // namespace zx::mail
