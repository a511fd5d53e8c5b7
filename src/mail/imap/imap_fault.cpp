/*
 * Translates network errors, parse errors and status completions into one fault value: a kind that
 * code can branch on and a text for people. NO, BAD, time-out, stop and closed connection keep
 * kinds of their own; the rest becomes Io, with the detail left in the text. Input that failed to
 * parse is escaped and cut before it enters that text.
 */
#include "mail/imap/imap_fault.hpp"

#include <fmt/format.h>

namespace zx::mail {
namespace {

constexpr std::size_t kShownInput = 120;

// Server bytes inside an error text: printable ASCII as is, the rest escaped, and cut short.
std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes.substr(0, kShownInput)) {
    // char may be signed, and a byte such as 0xe9 would then be formatted as a negative number;
    // unsigned, it comes out as \xe9.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (u < 0x20 || u >= 0x7f)
      out += fmt::format("\\x{:02x}", u);
    else
      out += c;
  }
  // Counts input bytes, not the longer escaped output: 120 bytes get no dots, 121 do.
  if (bytes.size() > kShownInput) out += "...";
  return out;
}

const char* status_word(ImapStatus status) {
  switch (status) {
    case ImapStatus::Ok:
      return "OK";
    case ImapStatus::No:
      return "NO";
    case ImapStatus::Bad:
      return "BAD";
    case ImapStatus::PreAuth:
      return "PREAUTH";
    case ImapStatus::Bye:
      return "BYE";
  }
  return "?";
}

}  // namespace

std::string status_detail(const ImapStatusResponse& status) {
  const std::string code =
      status.code ? (status.code->arguments.empty() ? status.code->name
                                                    : status.code->name + " " + status.code->arguments)
                  : "none";
  return fmt::format("code: {}, info: {}", code, status.text.empty() ? "none" : status.text);
}

ImapFault ImapFault::from_net(const core::NetError& error) {
  switch (error.kind) {
    case core::NetError::Kind::TimedOut:
      return {Kind::TimedOut, "timed out"};
    case core::NetError::Kind::Stopped:
      return {Kind::Stopped, "stopped"};
    case core::NetError::Kind::Closed:
      return connection_lost();
    case core::NetError::Kind::Failed:
      break;
  }
  return io(error.text);
}

ImapFault ImapFault::from_parse(const ImapParseError& error) {
  if (error.input.empty()) return io(error.message);
  return io(fmt::format("{} during parsing of {}", error.message, printable(error.input)));
}

ImapFault ImapFault::from_completion(const ImapStatusResponse& completion) {
  if (completion.status == ImapStatus::Bad) return {Kind::Bad, "bad response: " + status_detail(completion)};
  if (completion.status == ImapStatus::No) return {Kind::No, "no response: " + status_detail(completion)};
  // Any other status lands here as Io: a BYE with no code and the text "bye" reads "io: status:
  // BYE, code: none, information: bye".
  return io(fmt::format("status: {}, code: {}, information: {}", status_word(completion.status),
                        completion.code ? completion.code->name : "none", completion.text));
}

}  // namespace zx::mail
