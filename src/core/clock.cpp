/*
 * Reads the system clock and drops fractions of a second.
 */
#include "core/clock.hpp"

#include <chrono>

namespace zx::core {

std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace zx::core
