#include "mail/imap/imap_framer.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zx::mail {

std::optional<std::size_t> trailing_literal_size(std::string_view line) {
  if (!line.ends_with('}')) return std::nullopt;
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (digits.ends_with('+')) digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  std::size_t size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  return size;
}

std::expected<std::optional<std::string>, ImapFrameError> ImapFramer::next() {
  while (true) {
    const std::size_t end = buffer_.find("\r\n", scan_);
    if (end == std::string::npos) {
      if (buffer_.size() - line_start_ > kImapMaxLine)
        return std::unexpected(
            ImapFrameError{fmt::format("ligne de reponse de plus de {} octets", kImapMaxLine)});
      // A CR at the very end may be the first half of the CRLF still to come.
      scan_ = std::max(line_start_, buffer_.empty() ? 0 : buffer_.size() - 1);
      return std::nullopt;
    }
    const std::string_view line(buffer_.data() + line_start_, end - line_start_);
    if (line.size() > kImapMaxLine)
      return std::unexpected(
          ImapFrameError{fmt::format("ligne de reponse de plus de {} octets", kImapMaxLine)});
    const auto literal = trailing_literal_size(line);
    if (!literal) {
      scan_ = line_start_ = 0;
      if (end + 2 < buffer_.size() - (end + 2)) {
        std::string response = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 2);
        return response;
      }
      // A large response leaves by move, not by copy: a message body fetched whole may weigh
      // megabytes, while what follows it is at most the rest of one read.
      std::string response = std::move(buffer_);
      buffer_.assign(response, end + 2);
      response.resize(end + 2);
      return response;
    }
    if (*literal > kImapMaxLiteral)
      return std::unexpected(ImapFrameError{
          fmt::format("litteral de {} octets au-dela de la limite de {} octets", *literal, kImapMaxLiteral)});
    const std::size_t after = end + 2 + *literal;
    // Many literals in one response are bounded together, not only one by one.
    if (after > kImapMaxLiteral + kImapMaxLine)
      return std::unexpected(
          ImapFrameError{fmt::format("reponse de plus de {} octets", kImapMaxLiteral + kImapMaxLine)});
    if (buffer_.size() < after) {
      buffer_.reserve(after);  // one allocation for the literal rather than a doubling per read
      scan_ = end;             // come back to this line once the literal is complete
      return std::nullopt;
    }
    line_start_ = scan_ = after;
  }
}

}  // namespace zx::mail
