#pragma once
// The wire under an IMAP session: tags, sending commands with their literals, reading responses with
// deadlines, and the capabilities the server announced along the way.
//
// A connection that hit a time-out, a stop, a lost connection or bytes it could not read is closed at
// once and refuses every later command: a late answer would otherwise be taken for the answer to the
// next command. A NO or BAD completion leaves it usable.
#include <cstdint>
#include <expected>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/net/fd_wait.hpp"
#include "core/net/net_stream.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_fault.hpp"
#include "mail/imap/imap_limits.hpp"
#include "mail/imap/imap_response_parser.hpp"

namespace zx::mail {

// The untagged responses of one command and its tagged completion.
struct ImapOutcome {
  std::vector<ImapResponse> untagged;
  ImapStatusResponse completion;
};

class ImapConnection {
 public:
  ImapConnection(core::NetStream stream, milliseconds inactivity);

  bool usable() const { return stream_.is_open(); }
  void close() { stream_.close(); }
  void set_stop(std::stop_token stop) { stream_.set_stop(std::move(stop)); }

  enum class ReadMode {
    Reply,     // waiting for an answer: the inactivity limit applies, and any failure closes
    IdleWait,  // waiting in IDLE: only `deadline` and the stop end it, and they leave it open
  };

  // The next response before `deadline`.
  std::expected<ImapResponse, ImapFault> read_response(core::Deadline deadline,
                                                       ReadMode mode = ReadMode::Reply);
  // Sends `command` under a new tag, waiting for the continuation of each literal; returns the tag.
  // Untagged data met meanwhile goes to `untagged`.
  std::expected<std::string, ImapFault> send(const ImapCommand& command, core::Deadline deadline,
                                             std::vector<ImapResponse>& untagged);
  // One line of the client's own (a SASL answer, DONE); the buffer is the caller's to wipe.
  std::expected<void, ImapFault> send_line(std::string_view line, core::Deadline deadline);
  // Reads up to the tagged completion of `tag`; a continuation request here is a protocol error.
  std::expected<ImapOutcome, ImapFault> read_completion(const std::string& tag, core::Deadline deadline,
                                                        std::vector<ImapResponse> untagged = {});

  // Whole exchange: sends and reads up to the completion before `deadline`; a NO or BAD completion
  // is a failure.
  std::expected<ImapOutcome, ImapFault> exchange(const ImapCommand& command, core::Deadline deadline);

  // STARTTLS's second half: drops every byte received so far, then runs the handshake.
  std::expected<void, core::NetError> upgrade_to_tls(const core::TlsClientConfig& config,
                                                     const std::string& server_name, core::Deadline deadline);

  // Capability names seen in CAPABILITY responses and codes, lower-cased.
  const std::set<std::string>& capabilities() const { return capabilities_; }
  bool capabilities_known() const { return capabilities_known_; }

  // How many EXISTS responses the server has sent on this connection, whatever command read them.
  std::uint64_t exists_reports() const { return exists_reports_; }

 private:
  ImapFault fail(ImapFault fault);
  void note_capabilities(const ImapResponse& response);
  void note_exists(const ImapResponse& response);
  std::string next_tag();

  core::NetStream stream_;
  ImapResponseParser parser_;
  milliseconds inactivity_;
  unsigned tag_counter_ = 0;
  std::set<std::string> capabilities_;
  bool capabilities_known_ = false;
  std::uint64_t exists_reports_ = 0;
};

}  // namespace zx::mail
