#pragma once
// Message-ID normal form: one pair of angle brackets around the id.
#include <string>
#include <string_view>
#include <vector>

namespace zx::mail {

// Trimmed; empty stays empty; "<...>" stays as it is; otherwise every leading "<" and trailing ">"
// is removed and one pair put around the rest.
std::string angle_bracket_message_id(std::string_view id);

// Each id in that form, empty ones dropped, order and repeats kept.
std::vector<std::string> normalize_message_id_list(const std::vector<std::string>& ids);

}  // namespace zx::mail
