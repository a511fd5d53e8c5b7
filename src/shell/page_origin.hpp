#pragma once
// The local page origin: the custom scheme under which the shell serves the embedded pages. Nothing
// else is ever treated as local.
#include <string>
#include <string_view>

#include "shell/app_profile.hpp"

namespace zx::shell {

inline constexpr std::string_view kPageScheme = "zxapp";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "zxapp://localhost";

// The origin followed by "/" and the entry page with its leading slashes removed.
inline std::string entry_url(const AppProfile& profile) {
  std::string_view entry = profile.entry;
  while (entry.starts_with('/')) entry.remove_prefix(1);
  return std::string(kPageOrigin) + "/" + std::string(entry);
}

}  // namespace zx::shell
