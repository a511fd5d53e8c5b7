#pragma once
// The two date forms of IMAP: the search key date ("05-Dec-2025") and INTERNALDATE
// ("17-Jul-1996 02:44:25 -0700").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// The UTC date of `instant`; today's when the instant is outside years 0 to 9999.
std::string imap_search_date(std::int64_t instant);

// Unix seconds; none when the text is not that form.
std::optional<std::int64_t> parse_internal_date(std::string_view text);

}  // namespace zx::mail
