/*
 * Builds the text of a WHERE condition, binds its values, and escapes text for LIKE searches.
 */
#include "mail/store/sql_where.hpp"

namespace zx::mail {

// Parts are joined without parentheses, so one containing OR must bring its own.
std::string SqlWhere::text() const {
  if (parts.empty()) return "1=1";
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined.append(" AND ");
    joined.append(part);
  }
  return joined;
}

int bind_values(core::Statement& statement, const std::vector<SqlValue>& values) {
  int index = 1;
  for (const SqlValue& value : values) {
    std::visit([&](const auto& v) { statement.bind(index, v); }, value);
    ++index;
  }
  return index;
}

// For example, "50%" becomes "%50\%%"; an empty value gives "%%".
std::string like_contains_pattern(std::string_view value) {
  std::string pattern = "%";
  for (char c : value) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

}  // namespace zx::mail
