#include "mail/imap/imap_command.hpp"

#include <fmt/format.h>

#include "core/crypto.hpp"

namespace zx::mail {
namespace {

std::string shown(char c) {
  switch (c) {
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    default:
      return "\\0";
  }
}

}  // namespace

ImapCommand::~ImapCommand() {
  for (std::string& part : parts) core::wipe(part);
}

std::expected<std::string, std::string> imap_quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      core::wipe(out);
      return std::unexpected(fmt::format("caractere interdit : '{}'", shown(c)));
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

ImapCommandWriter::ImapCommandWriter(std::string_view verb) {
  command_.verb = std::string(verb);
  command_.parts.emplace_back(verb);
}

ImapCommandWriter& ImapCommandWriter::raw(std::string_view words) {
  command_.parts.back().append(" ").append(words);
  return *this;
}

ImapCommandWriter& ImapCommandWriter::quoted(std::string_view value) {
  auto text = imap_quoted(value);
  if (!text) {
    if (error_.empty()) error_ = text.error();
    return *this;
  }
  command_.parts.back().append(" ").append(*text);
  core::wipe(*text);
  return *this;
}

ImapCommandWriter& ImapCommandWriter::literal(std::string_view bytes, Literal kind) {
  if (kind == Literal::NonSynchronising) {
    // Nothing to wait for: the bytes go on the same part, sent in one write with the rest of the line.
    command_.parts.back().append(fmt::format(" {{{}+}}\r\n", bytes.size())).append(bytes);
    return *this;
  }
  command_.parts.back().append(fmt::format(" {{{}}}\r\n", bytes.size()));
  // Room for the line end `finish` adds, so that a literal of megabytes is copied once and its wipe
  // covers only what it holds, not a doubled capacity the copy never touched.
  std::string& part = command_.parts.emplace_back();
  part.reserve(bytes.size() + 2);
  part.append(bytes);
  return *this;
}

std::expected<ImapCommand, std::string> ImapCommandWriter::finish() {
  if (!error_.empty()) return std::unexpected(error_);
  command_.parts.back().append("\r\n");
  return std::move(command_);
}

}  // namespace zx::mail
