#pragma once
// Identifiers: UUIDs as 36-character lower-case hyphenated text, from the system's random source.
#include <cstdint>
#include <string>
#include <string_view>

namespace zx::core {

// Random UUID (version 4).
std::string uuid_v4();

// Time-ordered UUID (version 7): 48 bits of Unix milliseconds first, so later ids sort after
// earlier ones; ids made within one millisecond by this process still increase.
std::string uuid_v7();

// True for the 36-character lower-case hyphenated form.
bool is_uuid_text(std::string_view text);

}  // namespace zx::core
