#pragma once
// Start-up failures: the text on standard error and, when a display is open, the error box.
#include <string>
#include <string_view>

#include "shell/app_profile.hpp"

namespace zx::shell {

// The texts of the start-up failures. The web-view runtime here is WebKitGTK; its texts take the
// place of the ones that named the Windows web view.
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

// Whether GTK could open a display; without one no box is shown, standard error alone reports.
void set_display_available(bool available);

// An error box with one OK button, or Yes/No with the offer to open the runtime's download page. A stop
// signal (SIGTERM, SIGINT, SIGHUP unless started with nohup) while it is up answers it as OK, or No.
void show_fatal_error_box(std::string_view title, std::string_view message, bool offer_download);

// Writes the failure text to standard error and shows the failure box.
void report_startup_failure(const AppProfile& profile, std::string_view detail);

// Another process (a copy in another session, zx-ipc) holds the data folder `folder`.
std::string data_folder_in_use_title(std::string_view product_name);
std::string data_folder_in_use_message(std::string_view product_name, std::string_view folder);

// Writes that message to standard error and shows it in the failure box.
void report_data_folder_in_use(const AppProfile& profile, std::string_view folder);

// The runtime is missing or unusable: its message on standard error and in the box with the offer.
void report_missing_runtime(const AppProfile& profile);

}  // namespace zx::shell
