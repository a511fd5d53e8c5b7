#pragma once
// Answers of native dialogs given as URLs.
#include <optional>
#include <string>
#include <string_view>

namespace zx::shell {

// A "file" URL without a host, or with the host "localhost", becomes its local path. Any other URL,
// a file URL naming another host included, gives none.
std::optional<std::string> local_path_from_file_url(std::string_view url);

}  // namespace zx::shell
