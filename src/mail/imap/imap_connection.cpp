#include "mail/imap/imap_connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace zx::mail {

namespace {

// At most this many characters of the server's words go into an error text, which the account's
// status shows: enough to name the cause, short enough to read.
constexpr std::size_t kShownCharacters = 200;
constexpr std::size_t kWholeCharacters = 1000;

constexpr std::string_view kSessionClosedText = "session fermee apres une erreur precedente";

// Server bytes inside an error text: line breaks as \r and \n, any other control character and any
// byte that is not UTF-8 as "?", the rest as is, cut short.
std::string printable(std::string_view bytes, std::size_t limit = kShownCharacters) {
  std::string out;
  std::size_t shown = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    if (shown == limit) return out + "...";
    const std::size_t start = at;
    const char32_t cp = core::next_code_point(bytes, at);
    if (cp == U'\r')
      out += "\\r";
    else if (cp == U'\n')
      out += "\\n";
    else if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || (cp == 0xfffd && at - start == 1))
      out += '?';
    else
      out.append(bytes.substr(start, at - start));
    ++shown;
  }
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

ImapFault stray_completion_fault(std::string_view what, const ImapStatusResponse& status) {
  return ImapFault::protocol(fmt::format("reponse du serveur a une commande {} : {} {} {}", what,
                                         printable(status.tag), status_word(status.status),
                                         printable(status_detail(status))));
}

std::string server_words(const ImapStatusResponse& status, std::size_t limit) {
  std::string words;
  if (status.code) {
    words = "[" + status.code->name;
    if (!status.code->arguments.empty()) words += " " + status.code->arguments;
    words += "]";
  }
  if (!status.text.empty()) words += (words.empty() ? "" : " ") + status.text;
  return words.empty() ? "(sans texte)" : printable(words, limit);
}

}  // namespace

std::string status_detail(const ImapStatusResponse& status) {
  return server_words(status, kShownCharacters);
}

std::string whole_status_detail(const ImapStatusResponse& status) {
  return server_words(status, kWholeCharacters);
}

ImapFault ImapFault::from_net(const core::NetError& error) {
  switch (error.kind) {
    case core::NetError::Kind::TimedOut:
      return {Kind::TimedOut, "delai depasse"};
    case core::NetError::Kind::Stopped:
      return {Kind::Stopped, "interrompu"};
    case core::NetError::Kind::Closed:
      return connection_lost();
    case core::NetError::Kind::Failed:
      break;
  }
  return io(error.text);
}

ImapFault ImapFault::connection_lost(const ImapStatusResponse& bye) {
  ImapFault fault(Kind::ConnectionLost, "connexion fermee par le serveur : " + status_detail(bye));
  fault.goodbye = bye;
  return fault;
}

ImapFault ImapFault::from_parse(const ImapParseError& error) {
  if (error.input.empty()) return {Kind::Io, fmt::format("reponse illisible du serveur ({})", error.message)};
  return {Kind::Io,
          fmt::format("reponse illisible du serveur ({}) : {}", error.message, printable(error.input))};
}

ImapFault ImapFault::from_completion(const ImapStatusResponse& completion) {
  if (completion.status == ImapStatus::Bad)
    return {Kind::Bad, "commande rejetee par le serveur (BAD) : " + status_detail(completion), completion};
  if (completion.status == ImapStatus::No)
    return {Kind::No, "refus du serveur (NO) : " + status_detail(completion), completion};
  return {Kind::Io, fmt::format("reponse inattendue du serveur : {} {}", status_word(completion.status),
                                status_detail(completion))};
}

namespace {

std::set<std::string> capability_set(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const std::string& name : names) out.insert(core::ascii_lower(name));
  return out;
}

std::vector<std::string> split_blanks(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

}  // namespace

ImapConnection::ImapConnection(core::NetStream stream, milliseconds inactivity)
    : stream_(std::move(stream)), inactivity_(inactivity) {}

ImapFault ImapConnection::fail(ImapFault fault) {
  stream_.close();
  if (!closed_by_) closed_by_ = fault;
  return fault;
}

ImapFault ImapConnection::closed_fault() const {
  if (!closed_by_) return {ImapFault::Kind::Io, std::string(kSessionClosedText)};
  return {ImapFault::Kind::Io, fmt::format("{} : {}", kSessionClosedText, closed_by_->text)};
}

std::string ImapConnection::next_tag() {
  return fmt::format("A{:04}", ++tag_counter_);
}

std::optional<unsigned> ImapConnection::issued(const std::string& tag) const {
  unsigned number = 0;
  const char* digits = tag.data() + std::min<std::size_t>(tag.size(), 1);
  const auto [end, error] = std::from_chars(digits, tag.data() + tag.size(), number);
  if (error == std::errc() && end == tag.data() + tag.size() && number >= 1 && number <= tag_counter_ &&
      tag == fmt::format("A{:04}", number))
    return number;
  return std::nullopt;
}

// A completion for a command never sent, or for one already completed, means the two sides no longer
// agree on what is being answered: waiting on would only run into the inactivity limit. A completion
// for a command the caller gave up on without closing is still awaited by nobody: it is let through,
// and the reader skips it. Before the first command (the greeting) nothing can be answered yet, and a
// tagged line there is ignored by the greeting wait.
std::optional<ImapFault> ImapConnection::check_completion(const ImapResponse& response) {
  const auto* status = std::get_if<ImapStatusResponse>(&response);
  if (!status || status->tag.empty() || tag_counter_ == 0) return std::nullopt;
  const std::optional<unsigned> number = issued(status->tag);
  if (!number) return stray_completion_fault("jamais envoyee", *status);
  if (open_tags_.erase(*number) == 0) return stray_completion_fault("deja terminee", *status);
  return std::nullopt;
}

void ImapConnection::note_capabilities(const ImapResponse& response) {
  if (const auto* list = std::get_if<ImapCapabilities>(&response)) {
    capabilities_ = capability_set(list->names);
    capabilities_known_ = true;
  } else if (const auto* status = std::get_if<ImapStatusResponse>(&response)) {
    if (status->code && status->code->name == "CAPABILITY") {
      capabilities_ = capability_set(split_blanks(status->code->arguments));
      capabilities_known_ = true;
    }
  }
}

void ImapConnection::note_exists(const ImapResponse& response) {
  const auto* count = std::get_if<ImapMailboxCount>(&response);
  if (count && count->kind == ImapMailboxCount::Kind::Exists) ++exists_reports_;
}

void ImapConnection::note_goodbye(const ImapResponse& response) {
  const auto* status = std::get_if<ImapStatusResponse>(&response);
  if (status && status->tag.empty() && status->status == ImapStatus::Bye) goodbye_ = *status;
}

// The reset or end of stream that follows a BYE is the server leaving as it said, not a network fault:
// the BYE's words tell why (a maintenance, a shutdown, too many connections).
ImapFault ImapConnection::net_fault(const core::NetError& error) const {
  const bool lost = error.kind == core::NetError::Kind::Closed || error.kind == core::NetError::Kind::Failed;
  if (lost && goodbye_) return ImapFault::connection_lost(*goodbye_);
  return ImapFault::from_net(error);
}

std::expected<ImapResponse, ImapFault> ImapConnection::read_response(core::Deadline deadline, ReadMode mode) {
  if (!stream_.is_open()) return std::unexpected(closed_fault());
  char buffer[16384];
  while (true) {
    auto parsed = parser_.next();
    if (!parsed) return std::unexpected(fail(ImapFault::from_parse(parsed.error())));
    if (*parsed) {
      if (auto stray = check_completion(**parsed)) return std::unexpected(fail(std::move(*stray)));
      note_capabilities(**parsed);
      note_exists(**parsed);
      note_goodbye(**parsed);
      return std::move(**parsed);
    }
    // IDLE may rightly stay silent for longer than any reply would; its own limit bounds it.
    const bool idle = mode == ReadMode::IdleWait;
    auto got =
        stream_.read_some(buffer, idle ? deadline : std::min(deadline, core::deadline_after(inactivity_)));
    if (!got) {
      ImapFault fault = net_fault(got.error());
      const bool wait_end = fault.kind == ImapFault::Kind::Stopped || fault.timed_out();
      if (idle && wait_end) return std::unexpected(fault);
      return std::unexpected(fail(fault));
    }
    parser_.feed(std::string_view(buffer, *got));
  }
}

std::expected<void, ImapFault> ImapConnection::send_line(std::string_view line, core::Deadline deadline) {
  if (!stream_.is_open()) return std::unexpected(closed_fault());
  if (auto written = stream_.write_all(line, deadline); !written)
    return std::unexpected(fail(net_fault(written.error())));
  return {};
}

std::expected<std::string, ImapFault> ImapConnection::send(const ImapCommand& command,
                                                           core::Deadline deadline,
                                                           std::vector<ImapResponse>& untagged) {
  const std::string tag = next_tag();
  open_tags_.insert(tag_counter_);
  for (std::size_t i = 0; i < command.parts.size(); ++i) {
    const std::string& part = command.parts[i];
    std::string first = i == 0 ? tag + " " + part : std::string();
    auto sent = send_line(i == 0 ? std::string_view(first) : std::string_view(part), deadline);
    core::wipe(first);  // a LOGIN line holds the password
    if (!sent) return std::unexpected(sent.error());
    if (i + 1 == command.parts.size()) break;
    // A synchronising literal: the server must invite the bytes first.
    while (true) {
      auto response = read_response(deadline);
      if (!response) return std::unexpected(response.error());
      if (std::holds_alternative<ImapContinuation>(*response)) break;
      const auto* status = std::get_if<ImapStatusResponse>(&*response);
      if (status && status->tag == tag) return std::unexpected(ImapFault::from_completion(*status));
      untagged.push_back(std::move(*response));
    }
  }
  return tag;
}

std::expected<ImapOutcome, ImapFault> ImapConnection::read_completion(const std::string& tag,
                                                                      core::Deadline deadline,
                                                                      std::vector<ImapResponse> untagged) {
  if (auto early = completed_early_.extract(tag))
    return ImapOutcome{std::move(untagged), std::move(early.mapped())};
  while (true) {
    auto response = read_response(deadline);
    if (!response) return std::unexpected(response.error());
    if (auto* status = std::get_if<ImapStatusResponse>(&*response); status && !status->tag.empty()) {
      if (status->tag == tag) return ImapOutcome{std::move(untagged), std::move(*status)};
      // Another command's, issued before or after this one: no answer to this one, kept for its own.
      completed_early_.insert_or_assign(status->tag, std::move(*status));
      continue;
    }
    if (std::holds_alternative<ImapContinuation>(*response))
      return std::unexpected(fail(ImapFault::protocol("demande de suite inattendue du serveur")));
    untagged.push_back(std::move(*response));
  }
}

std::expected<ImapOutcome, ImapFault> ImapConnection::exchange(const ImapCommand& command,
                                                               core::Deadline deadline) {
  std::vector<ImapResponse> untagged;
  auto tag = send(command, deadline, untagged);
  if (!tag) return std::unexpected(tag.error());
  auto outcome = read_completion(*tag, deadline, std::move(untagged));
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->completion.status != ImapStatus::Ok)
    return std::unexpected(ImapFault::from_completion(outcome->completion));
  return outcome;
}

std::expected<void, core::NetError> ImapConnection::upgrade_to_tls(const core::TlsClientConfig& config,
                                                                   const std::string& server_name,
                                                                   core::Deadline deadline) {
  // Bytes sent before the handshake could be injected by anyone on the path: never read them.
  parser_.discard();
  auto secured = stream_.start_tls(config, server_name, deadline);
  if (!secured) stream_.close();
  capabilities_.clear();
  capabilities_known_ = false;
  return secured;
}

}  // namespace zx::mail
