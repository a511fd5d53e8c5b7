/*
 * Builds a failure from an errno value, keeping its number visible.
 */
#include "core/net/net_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace zx::core {

NetError NetError::from_errno(int error) {
  return failed(fmt::format("{} (os error {})", std::strerror(error), error));
}

}  // namespace zx::core
