#pragma once
// Where a raw message's header section really ends. RFC 5322 ends it at the first empty line, but
// real mail has messages with no header at all, or whose headers run into the text with no empty
// line between; GMime then refuses the message or loses its text. Mail readers show that text as
// the body, and so do we.
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// The message with an empty line put where its header section ends: before the first line that is
// neither a header field nor the continuation of one. None when the message needs no change (its
// headers end with an empty line, or it ends inside them with nothing after).
std::optional<std::string> close_header_section(std::string_view raw);

}  // namespace zx::mail
