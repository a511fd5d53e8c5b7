#pragma once
// The signatures' command bodies: list, save, delete.
#include <string>
#include <string_view>

#include "mail/state/command_body.hpp"

namespace zx::mail {

// The HTML of a signature given only as plain text: "&", "<" and ">" escaped (in that order, so the
// entities' own ampersands stay as they are), each line feed a "<br>", all in one paragraph.
std::string signature_html_from_text(std::string_view text);

void add_signature_command_bodies(CommandBodies& bodies);

}  // namespace zx::mail
