#pragma once
// The fixed description of the running application, compiled into the program.
#include <string_view>

namespace zx::shell {

struct AppProfile {
  std::string_view id;
  std::string_view product_name;
  std::string_view identifier;
  std::string_view mode;
  std::string_view entry;
};

inline constexpr AppProfile kMailProfile{
    .id = "mail",
    .product_name = "Zerbanix Mail",
    .identifier = "ch.ostrelane.zerbanix.mail",
    .mode = "natif-local",
    .entry = "mail-v2.html",
};

inline constexpr std::string_view kAppVersion = ZX_VERSION;

}  // namespace zx::shell
