#pragma once
// The wire under an IMAP session: tags, sending commands with their literals, reading responses with
// deadlines, and the capabilities the server announced along the way.
//
// A connection that hit a time-out, a stop, a lost connection or bytes it could not read is closed at
// once and refuses every later command: a late answer would otherwise be taken for the answer to the
// next command. A NO or BAD completion leaves it usable.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/net/fd_wait.hpp"
#include "core/net/net_error.hpp"
#include "core/net/net_stream.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_response.hpp"
#include "mail/imap/imap_response_parser.hpp"

namespace zx::mail {

// The time limits of the IMAP client and the options of a connection. The defaults are the product's;
// tests shorten them and give their CA file by argument, never through a setting a user could change.
using std::chrono::milliseconds;

inline constexpr milliseconds kImapCommandLimit{30'000};
inline constexpr milliseconds kImapLogoutLimit{5'000};

struct ImapLimits {
  milliseconds connect{15'000};        // resolution and TCP connection
  milliseconds tls{15'000};            // each TLS handshake
  milliseconds greeting_read{15'000};  // each read of the greeting wait
  milliseconds starttls{15'000};
  milliseconds login{30'000};  // LOGIN, AUTHENTICATE PLAIN, AUTHENTICATE XOAUTH2, each
  // No read waits longer than this for a byte, even where a step sets no limit of its own: a server
  // that stalls in the middle of a response would otherwise hold the session forever.
  milliseconds inactivity{120'000};
};

struct ImapConnectOptions {
  std::optional<std::string> ca_file;  // trusted CAs instead of the system's (tests)
  ImapLimits limits;
  // Abandons `imap_connect` at whichever step it is, and then every wait of the session it opened:
  // a stop closes the session in the middle of any command, whatever the server does.
  std::stop_token stop;
};

// Why an IMAP command failed, in the client's own words: the cause that callers put into their
// French sentences ("Erreur IMAP SELECT {} : {}"). The program's own words are French; what the server
// or the system said follows after " : ". The forms of `text`:
//   "erreur reseau : {}"                            input or output error (the system's text)
//   "session fermee apres une erreur precedente : {}"  a command after the connection was closed, with
//                                                   the fault that closed it
//   "reponse illisible du serveur ({}) : {}"        bytes that do not parse (why, then the bytes)
//   "commande rejetee par le serveur (BAD) : {}" / "refus du serveur (NO) : {}"   tagged BAD / NO,
//                                                   then the server's words ("[CODE args] text")
//   "connexion fermee par le serveur"               the server closed the connection
//   "connexion fermee par le serveur : {}"          the server closed it after a BYE, with the BYE's words
//   "argument refuse : caractere interdit : '{}'"   an argument refused before sending
//   "le serveur a refuse d'ajouter le message : {}" APPEND refused
//   "delai depasse", "interrompu"                   the step's limit passed, the caller stopped it
//   Protocol: the server answered out of turn (a command never sent or already completed, a
//   continuation where none was asked for); the connection is closed
// The server's words and bytes in these texts are cut at 200 characters, control characters and bytes
// that are not UTF-8 shown as "?" (line breaks as \r and \n).
struct ImapFault {
  enum class Kind { Io, Bad, No, ConnectionLost, Validate, Append, TimedOut, Stopped, Protocol };
  Kind kind = Kind::Io;
  std::string text;
  // The NO or BAD completion itself, for a caller that tells refusals apart by their response code.
  std::optional<ImapStatusResponse> refusal;
  // The BYE the server sent before the connection was lost, for a caller that tells why it went.
  std::optional<ImapStatusResponse> goodbye;

  ImapFault() = default;
  ImapFault(Kind fault_kind, std::string fault_text, std::optional<ImapStatusResponse> completion = {})
      : kind(fault_kind), text(std::move(fault_text)), refusal(std::move(completion)) {}

  bool timed_out() const { return kind == Kind::TimedOut; }

  static ImapFault from_net(const core::NetError& error);
  static ImapFault from_parse(const ImapParseError& error);
  static ImapFault from_completion(const ImapStatusResponse& completion);
  static ImapFault validate(const std::string& detail) {
    return {Kind::Validate, "argument refuse : " + detail};
  }
  static ImapFault io(const std::string& detail) { return {Kind::Io, "erreur reseau : " + detail}; }
  static ImapFault protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
  static ImapFault connection_lost() { return {Kind::ConnectionLost, "connexion fermee par le serveur"}; }
  static ImapFault connection_lost(const ImapStatusResponse& bye);
};

// The server's own words in a status response: "[CODE args] text", "(sans texte)" when it gave none.
std::string status_detail(const ImapStatusResponse& status);
// The same words cut only past 1,000 characters, for a reason the user reads at leisure (a sent message's,
// read when its outbox row is opened): a server's sentence whole, a line of junk still bounded.
std::string whole_status_detail(const ImapStatusResponse& status);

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
  std::stop_token stop_token() const { return stream_.stop_token(); }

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
  // Reads up to the tagged completion of `tag`; a continuation request here is a protocol error. Commands
  // may be issued one after another before their answers are read (a pipeline): a completion of another
  // command met on the way is kept for its own reading, so that a server answering two commands out of
  // order loses neither answer.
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
  // Closes the connection; the first fault that closed it is kept for the commands refused after it.
  ImapFault fail(ImapFault fault);
  ImapFault closed_fault() const;
  std::optional<ImapFault> check_completion(const ImapResponse& response);
  void note_capabilities(const ImapResponse& response);
  void note_exists(const ImapResponse& response);
  void note_goodbye(const ImapResponse& response);
  // A failed read or write: after the server's BYE, the connection lost with the BYE's words.
  ImapFault net_fault(const core::NetError& error) const;
  std::string next_tag();
  std::optional<unsigned> issued(const std::string& tag) const;

  core::NetStream stream_;
  ImapResponseParser parser_;
  milliseconds inactivity_;
  unsigned tag_counter_ = 0;
  std::set<unsigned> open_tags_;  // issued, not completed yet
  std::optional<ImapFault> closed_by_;
  std::set<std::string> capabilities_;
  bool capabilities_known_ = false;
  std::uint64_t exists_reports_ = 0;
  std::optional<ImapStatusResponse> goodbye_;  // the last BYE the server sent
  // Completions met while reading another command's: by tag, until their own reading.
  std::map<std::string, ImapStatusResponse> completed_early_;
};

}  // namespace zx::mail
