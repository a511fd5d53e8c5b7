/*
 * Turns Unix seconds into an IMAP search date, and an INTERNALDATE text back into Unix seconds.
 * Both directions share one month table, whose index is the month number minus one. Formatting
 * falls back to the current day when the instant has no four-digit year, while parsing answers
 * none for text it cannot read.
 */
#include "mail/imap/imap_dates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "core/clock.hpp"

namespace zx::mail {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<std::string> date_text(std::int64_t instant) {
  using namespace std::chrono;
  // Years 0..9999 keep the four-digit form the search key needs.
  constexpr std::int64_t kFirst = -62'167'219'200;  // 0000-01-01
  constexpr std::int64_t kLast = 253'402'300'799;   // 9999-12-31 23:59:59
  if (instant < kFirst || instant > kLast) return std::nullopt;
  // floor, not truncation, keeps instants before 1970 on their own day: -1 gives 31-Dec-1969,
  // where truncating would give 01-Jan-1970.
  const year_month_day date{floor<days>(sys_seconds{seconds{instant}})};
  return fmt::format("{:02}-{}-{:04}", static_cast<unsigned>(date.day()),
                     kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()));
}

std::optional<int> number_at(std::string_view text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  const char* first = text.data() + at;
  while (width > 0 && *first == ' ') ++first, --width;  // " 1-Jul-..." pads the day with a space
  const auto [end, error] = std::from_chars(first, first + width, value);
  // The conversion must consume the whole field: " 1" reads as 1, while "1 " and a field of spaces
  // alone give none.
  if (error != std::errc{} || end != first + width) return std::nullopt;
  return value;
}

}  // namespace

std::string imap_search_date(std::int64_t instant) {
  if (auto text = date_text(instant)) return *text;
  // Dereferenced without a test, so this relies on the clock itself lying within years 0 to 9999.
  return *date_text(core::now_unix());
}

std::optional<std::int64_t> parse_internal_date(std::string_view text) {
  using namespace std::chrono;
  // dd-Mon-yyyy hh:mm:ss +zzzz
  if (text.size() != 26 || text[2] != '-' || text[6] != '-' || text[11] != ' ' || text[14] != ':' ||
      text[17] != ':' || text[20] != ' ' || (text[21] != '+' && text[21] != '-')) {
    return std::nullopt;
  }
  const auto month = std::ranges::find(kMonths, text.substr(3, 3));
  const auto day = number_at(text, 0, 2), year = number_at(text, 7, 4), hour = number_at(text, 12, 2),
             minute = number_at(text, 15, 2), second = number_at(text, 18, 2),
             zone_hours = number_at(text, 22, 2), zone_minutes = number_at(text, 24, 2);
  if (month == kMonths.end() || !day || !year || !hour || !minute || !second || !zone_hours ||
      !zone_minutes || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year{*year},
                            std::chrono::month{static_cast<unsigned>(month - kMonths.begin() + 1)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // Refuses days the month lacks, such as 31-Feb, which sys_days would otherwise roll over into
  // March.
  if (!date.ok()) return std::nullopt;
  const std::int64_t zone = (*zone_hours * 3600 + *zone_minutes * 60) * (text[21] == '-' ? -1 : 1);
  const std::int64_t local =
      sys_days{date}.time_since_epoch().count() * 86'400 + *hour * 3600 + *minute * 60 + *second;
  // The zone is how far local time is ahead of UTC, hence the subtraction: 17-Jul-1996 02:44:25
  // -0700 has local 837571465 and zone -25200, giving 837596665, which is 09:44:25 UTC.
  return local - zone;
}

}  // namespace zx::mail
