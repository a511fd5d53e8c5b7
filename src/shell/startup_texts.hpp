#pragma once
// The texts of the start-up failures. The web-view runtime here is WebKitGTK; its texts take the
// place of the ones that named the Windows web view.
#include <string>
#include <string_view>

namespace zx::shell {

inline constexpr std::string_view kWebRuntimeDownloadUrl = "https://webkitgtk.org/";

// Whether an error text says that the web-view runtime is missing (ASCII case ignored).
bool mentions_missing_web_runtime(std::string_view text);

std::string missing_runtime_message(std::string_view product_name);
std::string missing_runtime_title(std::string_view product_name);
std::string startup_failure_title(std::string_view product_name);
// The runtime message when `detail` mentions the runtime, else the generic failure with the detail.
std::string startup_failure_message(std::string_view product_name, std::string_view detail);
// The text of the error box that also offers to open the download page.
std::string download_offer_text(std::string_view message);
std::string setup_failure_line(std::string_view detail);

}  // namespace zx::shell
