#pragma once
// Why an IMAP command failed, in the client's own words: the cause that callers put into their
// French sentences ("Erreur IMAP SELECT {} : {}"). The forms of `text`:
//   "io: {}"            input or output error (also bytes that do not parse: "{} during parsing of {}")
//   "bad response: code: {}, info: {}" / "no response: code: {}, info: {}"   tagged BAD / NO
//   "connection lost"   the server closed the connection
//   "validate: invalid character in input: '{}'"   an argument refused before sending
//   "could not append mail to mailbox"             APPEND refused
//   "timed out", "stopped"                          the step's limit passed, the caller stopped it
#include <string>

#include "core/net/net_error.hpp"
#include "mail/imap/imap_response.hpp"
#include "mail/imap/imap_response_parser.hpp"

namespace zx::mail {

struct ImapFault {
  enum class Kind { Io, Bad, No, ConnectionLost, Validate, Append, TimedOut, Stopped };
  Kind kind = Kind::Io;
  std::string text;

  bool timed_out() const { return kind == Kind::TimedOut; }

  static ImapFault from_net(const core::NetError& error);
  static ImapFault from_parse(const ImapParseError& error);
  static ImapFault from_completion(const ImapStatusResponse& completion);
  static ImapFault validate(const std::string& detail) { return {Kind::Validate, "validate: " + detail}; }
  static ImapFault io(const std::string& detail) { return {Kind::Io, "io: " + detail}; }
  static ImapFault connection_lost() { return {Kind::ConnectionLost, "connection lost"}; }
};

// "code: {}, info: {}" of a status response; "none" for what the server left out.
std::string status_detail(const ImapStatusResponse& status);

}  // namespace zx::mail
