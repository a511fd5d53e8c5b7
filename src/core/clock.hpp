#pragma once
#include <cstdint>

namespace zx::core {

// Current time in Unix seconds (UTC).
std::int64_t now_unix();

}  // namespace zx::core
