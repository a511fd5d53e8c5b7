#pragma once
// Cuts the server's byte stream into whole responses: a response is complete at the CRLF of a line
// that announces no literal; a line ending in "{n}" carries n raw bytes that belong to it. Resumable:
// bytes may arrive in any pieces. Pure: no I/O.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// Beyond these a server is refused rather than followed with unbounded memory.
inline constexpr std::size_t kImapMaxLine = 1 << 20;      // 1 MiB
inline constexpr std::size_t kImapMaxLiteral = 64 << 20;  // 64 MiB

struct ImapFrameError {
  std::string message;
};

class ImapFramer {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole response (with its final CRLF), none while more bytes are needed. After an error
  // the stream cannot be followed any more.
  std::expected<std::optional<std::string>, ImapFrameError> next();
  // Drops every byte received and not yet returned (the plain bytes left when TLS starts).
  void discard() { buffer_.clear(), scan_ = line_start_ = 0; }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t line_start_ = 0;  // start of the current line of the response being cut
  std::size_t scan_ = 0;        // where the search for the line's CRLF goes on
};

// The size announced by a line ending in "{n}" or "{n+}" (without the CRLF), if it does.
std::optional<std::size_t> trailing_literal_size(std::string_view line);

}  // namespace zx::mail
