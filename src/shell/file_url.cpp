/*
 * Turns a file URL into a local path through GLib, which decodes percent escapes and reports the
 * host apart, so that another machine's files can be refused.
 */
#include "shell/file_url.hpp"

#include <glib.h>

namespace zx::shell {

std::optional<std::string> local_path_from_file_url(std::string_view url) {
  const std::string text(url);
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(text.c_str(), &host, nullptr);
  const bool local_host =
      host == nullptr || std::string_view(host).empty() || std::string_view(host) == "localhost";
  std::optional<std::string> answer;
  if (path != nullptr && local_host) answer = std::string(path);
  g_free(path);
  g_free(host);
  return answer;
}

}  // namespace zx::shell
