/*
 * Turns the search box's text into a SearchQuery, one token at a time. The text is cut at white
 * space, even inside quotes, and each token is first tried as a filter in lower case. A token that
 * is no filter becomes a free word, taken from its typed form. Dates are checked against the
 * calendar before they are turned into Unix seconds.
 */
#include "mail/store/search/search_query.hpp"

#include <charconv>

#include "core/text.hpp"
#include "mail/content/char_filters.hpp"

namespace zx::mail {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Splits at Unicode White_Space; runs of it give no empty tokens.
std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0, start = 0;
  bool in_token = false;
  while (pos < text.size()) {
    // Saved before next_code_point moves pos on, so a token ends just before the white space and
    // starts at its own first byte.
    const std::size_t here = pos;
    const bool space = core::is_unicode_white_space(core::next_code_point(text, pos));
    if (space && in_token) tokens.push_back(text.substr(start, here - start));
    if (!space && !in_token) start = here;
    in_token = !space;
  }
  // Text that does not end in white space leaves its last token open.
  if (in_token) tokens.push_back(text.substr(start));
  return tokens;
}

std::string_view strip_surrounding_quotes(std::string_view value) {
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  return value;
}

std::optional<int> read_number(std::string_view digits, std::size_t min_len, std::size_t max_len) {
  if (digits.size() < min_len || digits.size() > max_len) return std::nullopt;
  int value = 0;
  // Parsing stops at the first character that does not fit, so the end check is what rejects "1x".
  // A minus sign does parse; a day of "-5" falls to the caller's range check.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1..12, since it indexes the table.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Applies a filter token; false when the token is not one, so it is a free word.
bool apply_filter_token(std::string_view lower, SearchQuery& query) {
  if (lower.size() >= 5 && lower.starts_with("from:")) {
    const std::string_view value = strip_surrounding_quotes(lower.substr(5));
    // An empty value still uses up the token but leaves an earlier from: in force.
    if (!value.empty()) query.from = std::string(value);
    return true;
  }
  if (lower.size() >= 3 && lower.starts_with("to:")) {
    const std::string_view value = strip_surrounding_quotes(lower.substr(3));
    if (!value.empty()) query.to = std::string(value);
    return true;
  }
  if (lower == "is:read") return query.is_unread = false, true;
  if (lower == "is:unread") return query.is_unread = true, true;
  if (lower == "is:starred") return query.is_starred = true, true;
  if (lower == "is:pinned") return query.is_pinned = true, true;
  if (lower == "has:attachment" || lower == "has:attachments") return query.has_attachment = true, true;
  if (lower.starts_with("after:")) {
    if (auto day = parse_calendar_day(lower.substr(6))) query.after = *day;
    return true;
  }
  if (lower.starts_with("before:")) {
    // The day's last second, so the named day is included: 1970-01-02 gives 86400 + 86400 - 1 =
    // 172799.
    if (auto day = parse_calendar_day(lower.substr(7))) query.before = *day + kSecondsPerDay - 1;
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::int64_t> parse_calendar_day(std::string_view text) {
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto year = read_number(text.substr(0, first), 4, 4);
  const auto month = read_number(text.substr(first + 1, second - first - 1), 1, 2);
  const auto day = read_number(text.substr(second + 1), 1, 2);
  if (!year || !month || !day || *month < 1 || *month > 12) return std::nullopt;
  // Comes after the month check because days_in_month relies on it; 2024-02-29 passes, 2023-02-29
  // does not.
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * kSecondsPerDay;
}

SearchQuery parse_search_query(std::string_view text) {
  SearchQuery query;
  for (std::string_view token : split_at_white_space(text)) {
    if (apply_filter_token(core::ascii_lower(token), query)) continue;
    std::string word = strip_quotes_and_controls(token);
    // A token of quotes alone leaves nothing here and adds no term.
    if (!word.empty()) query.terms.push_back(std::move(word));
  }
  return query;
}

}  // namespace zx::mail
