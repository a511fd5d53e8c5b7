/*
 * Converts a file dialog's answer to a local path, and a path back to text that is valid UTF-8. An
 * entry is tried first as a plain absolute path, then as a "file" URL that is decoded and checked
 * again; an entry failing both gives an error naming it.
 */
#include "mail/commands/compose_attachment_paths.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/text.hpp"
#include "core/url.hpp"

namespace zx::mail {
namespace {

std::expected<std::filesystem::path, std::string> no_local_path(std::string_view entry) {
  return std::unexpected(fmt::format("aucun chemin local pour {}", entry));
}

bool is_local_absolute(std::string_view path) {
  return path.starts_with('/') && path.find('\0') == std::string_view::npos;
}

// The path of a "file" URL naming this machine ("file:///p", "file://localhost/p", "file:/p"), still
// percent-encoded; none for any other text.
std::optional<std::string_view> file_url_path(std::string_view entry) {
  constexpr std::string_view kScheme = "file:";
  if (entry.size() < kScheme.size() || !core::ascii_iequals(entry.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(kScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !core::ascii_iequals(host, "localhost")) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // The cut comes before decoding, so an encoded "%3F" or "%23" stays part of the file name.
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

std::expected<std::filesystem::path, std::string> local_path_of_dialog_entry(std::string_view entry) {
  if (is_local_absolute(entry)) return std::filesystem::path(entry);
  const std::optional<std::string_view> encoded = file_url_path(entry);
  if (!encoded) return no_local_path(entry);
  const std::string path = core::percent_decode(*encoded);
  // Decoding can bring in a NUL from "%00", and "file:p" yields a relative path, so the result is
  // checked again.
  if (!is_local_absolute(path)) return no_local_path(entry);
  return std::filesystem::path(path);
}

std::string path_display_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (core::is_valid_utf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) core::append_utf8(text, core::next_code_point(bytes, pos));
  return text;
}

}  // namespace zx::mail
