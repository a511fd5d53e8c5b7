#pragma once
// Start-up failures: the text on standard error and, when a display is open, the error box.
#include <string_view>

#include "shell/app_profile.hpp"

namespace zx::shell {

// Whether GTK could open a display; without one no box is shown, standard error alone reports.
void set_display_available(bool available);

// An error box with one OK button, or Yes/No with the offer to open the runtime's download page.
void show_fatal_error_box(std::string_view title, std::string_view message, bool offer_download);

// Writes the failure text to standard error and shows the failure box.
void report_startup_failure(const AppProfile& profile, std::string_view detail);

// The runtime is missing or unusable: its message on standard error and in the box with the offer.
void report_missing_runtime(const AppProfile& profile);

}  // namespace zx::shell
