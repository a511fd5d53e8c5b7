#pragma once
// What the attachment dialogs answer, turned into local paths, and paths turned into the text the
// pages receive.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zx::mail {

// A dialog's choice as a local path: an absolute path as it is, or a "file" URL without a host (or
// with "localhost") decoded. Anything else (a relative path, a network location's URL) has no local
// path; the error says so and names the entry.
std::expected<std::filesystem::path, std::string> local_path_of_dialog_entry(std::string_view entry);

// The path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace zx::mail
