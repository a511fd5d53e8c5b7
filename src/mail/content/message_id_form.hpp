#pragma once
// The one form a Message-ID is kept and compared in: trimmed, one pair of angle brackets around the id.
// Stored messages carry it, and a look-up on the server compares the headers it fetches in it.
//
// Pure function; no I/O.
#include <string>
#include <string_view>

namespace zx::mail {

// Empty stays empty; "<...>" stays as it is; otherwise every leading "<" and trailing ">" is removed and
// one pair put around the rest.
std::string angle_bracket_message_id(std::string_view id);

}  // namespace zx::mail
