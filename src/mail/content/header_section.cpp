#include "mail/content/header_section.hpp"

namespace zx::mail {
namespace {

bool is_field_name_char(char c) {
  return c > ' ' && c < 0x7F && c != ':';
}

// "Name:" with blanks allowed before the colon, as GMime accepts it.
bool is_field_line(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size() && is_field_name_char(line[pos])) ++pos;
  if (pos == 0) return false;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return pos < line.size() && line[pos] == ':';
}

bool is_continuation_line(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

bool is_empty_line(std::string_view line) {
  return line.empty() || line == "\r";
}

// The offset of the first line that is not part of the header section, or none when an empty line
// ends it (or the message ends inside it).
std::optional<std::size_t> first_body_line(std::string_view raw) {
  bool in_field = false;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\n', start);
    const std::string_view line = raw.substr(start, end == std::string_view::npos ? end : end - start);
    if (is_empty_line(line)) return std::nullopt;
    // GMime skips an mbox separator line before the headers.
    const bool mbox_separator = start == 0 && line.starts_with("From ");
    if (is_field_line(line)) {
      in_field = true;
    } else if (!mbox_separator && !(in_field && is_continuation_line(line))) {
      return start;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> close_header_section(std::string_view raw) {
  if (raw.empty()) return std::string("\r\n");
  const std::optional<std::size_t> body = first_body_line(raw);
  if (!body) return std::nullopt;
  const std::size_t first_end = raw.find('\n');
  const bool crlf = first_end != std::string_view::npos && first_end > 0 && raw[first_end - 1] == '\r';
  std::string out;
  out.reserve(raw.size() + 2);
  out.append(raw.substr(0, *body));
  out.append(crlf ? "\r\n" : "\n");
  out.append(raw.substr(*body));
  return out;
}

}  // namespace zx::mail
