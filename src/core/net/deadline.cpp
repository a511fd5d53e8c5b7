#include "core/net/deadline.hpp"

#include <algorithm>
#include <climits>

namespace zx::core {

int poll_timeout_ms(Deadline deadline, std::chrono::milliseconds cap) {
  const auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return 0;
  // Rounded up, so that a wait never ends a little before its deadline and is then repeated at 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return static_cast<int>(std::min<long long>({left.count(), cap.count(), INT_MAX}));
}

}  // namespace zx::core
