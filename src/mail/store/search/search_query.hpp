#pragma once
// The search box's syntax: free words mixed with filter tokens (from:, to:, is:read, is:unread,
// is:starred, is:pinned, has:attachment(s), after:, before:). Pure; the query itself is search.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::mail {

struct SearchQuery {
  std::optional<std::int64_t> after;   // 00:00:00 UTC of the day of `after:`
  std::optional<std::int64_t> before;  // 23:59:59 UTC of the day of `before:`
  std::vector<std::string> terms;      // free words as typed, quotes and controls removed
  std::optional<std::string> from;     // lower case
  std::optional<std::string> to;       // lower case
  bool has_attachment = false;
  std::optional<bool> is_unread;
  std::optional<bool> is_starred;
  std::optional<bool> is_pinned;

  bool operator==(const SearchQuery&) const = default;
};

// Never fails: a filter token without a value or with a date that does not read is dropped, and
// anything else is a free word. A later token of a kind replaces an earlier one.
SearchQuery parse_search_query(std::string_view text);

// Unix seconds of 00:00:00 UTC of a date written YYYY-MM-DD (one- or two-digit month and day are
// accepted too), or none when the text is not such a date.
std::optional<std::int64_t> parse_calendar_day(std::string_view text);

}  // namespace zx::mail
