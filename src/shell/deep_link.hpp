#pragma once
// Deep links: which command lines carry a link, and which links go to the composer.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zx::shell {

// A command line (program path first) carries a link only with exactly one argument that parses as a
// URL of the scheme "mailto" or "zerbanix-mail".
std::optional<std::string> deep_link_from_args(std::span<const std::string> args);

// The scheme has exactly six characters and is "mailto" in any case of letters.
bool has_mailto_scheme(std::string_view url);

}  // namespace zx::shell
