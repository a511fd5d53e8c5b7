#pragma once
// What a window may load: only the local pages stay in the window; plain https links go to the
// system browser; everything else is refused without a message.
#include <string_view>

namespace zx::shell {

enum class NavigationDecision { Allow, OpenExternal, Block };

// Scheme of the local page origin, its host exactly, and no port.
bool is_local_app_url(std::string_view url);
// Scheme https, no user name, no password, and no port or port 443.
bool is_plain_https(std::string_view url);

NavigationDecision decide_navigation(std::string_view url);
// A new-window request never opens a local page.
NavigationDecision decide_new_window(std::string_view url);

}  // namespace zx::shell
