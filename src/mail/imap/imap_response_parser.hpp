#pragma once
// The IMAP response parser: a pure, resumable function of the bytes the server sent. Fed in pieces of
// any size, it answers whole responses one by one, or "need more"; a precise error when the bytes
// cannot be a response (the error names the offending input).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mail/imap/imap_framer.hpp"
#include "mail/imap/imap_response.hpp"

namespace zx::mail {

struct ImapParseError {
  std::string message;  // what was wrong, in the parser's terms
  std::string input;    // the response (or the start of it) that could not be read
};

// One whole response as the framer cut it, CRLF included.
std::expected<ImapResponse, ImapParseError> parse_imap_response(std::string_view response);

class ImapResponseParser {
 public:
  void feed(std::string_view bytes) { framer_.feed(bytes); }
  // The next response; none until more bytes are fed. After an error, nothing more can be read.
  std::expected<std::optional<ImapResponse>, ImapParseError> next();
  // Forgets the bytes received and not yet parsed.
  void discard() { framer_.discard(); }

 private:
  ImapFramer framer_;
};

}  // namespace zx::mail
