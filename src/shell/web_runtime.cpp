/*
 * Starts GTK, then gives the version of the loaded WebKitGTK as text.
 */
#include "shell/web_runtime.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zx::shell {

std::optional<std::string> check_web_runtime(int& argc, char**& argv) {
  // Unlike gtk_init, this returns false without a display instead of ending the program.
  if (!gtk_init_check(&argc, &argv)) return std::nullopt;
  const unsigned major = webkit_get_major_version();
  if (major == 0) return std::nullopt;
  return fmt::format("{}.{}.{}", major, webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace zx::shell
