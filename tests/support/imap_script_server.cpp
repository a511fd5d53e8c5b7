/*
 * Plays a fixed list of steps to each client that connects, from the first step every time. A
 * single thread accepts and plays, so a second client waits until the first one's script has
 * ended. The tag taken by a matching Receive step fills the placeholder in later Send and Trickle
 * steps. Lines and mismatches gather over all connections under the mutex, for the test to read at
 * any time.
 */
#include "support/imap_script_server.hpp"

namespace zx::test {
namespace {

std::string with_tag(std::string text, const std::string& tag) {
  for (std::size_t at; (at = text.find("{tag}")) != std::string::npos;) text.replace(at, 5, tag);
  return text;
}

}  // namespace

ImapScriptStep send(std::string bytes) {
  return {ImapScriptStep::Kind::Send, std::move(bytes)};
}
ImapScriptStep receive(std::string words) {
  return {ImapScriptStep::Kind::Receive, std::move(words)};
}
ImapScriptStep receive_any() {
  return {ImapScriptStep::Kind::ReceiveAny, {}};
}
ImapScriptStep hang() {
  return {ImapScriptStep::Kind::Hang, {}};
}
ImapScriptStep stall() {
  return {ImapScriptStep::Kind::Stall, {}};
}
ImapScriptStep silence(std::chrono::milliseconds time) {
  return {ImapScriptStep::Kind::Silence, {}, time};
}
ImapScriptStep trickle(std::string bytes) {
  return {ImapScriptStep::Kind::Trickle, std::move(bytes)};
}
ImapScriptStep close_connection() {
  return {ImapScriptStep::Kind::Close, {}};
}
ImapScriptStep start_tls() {
  return {ImapScriptStep::Kind::StartTls, {}};
}

ImapScriptServer::ImapScriptServer(std::vector<ImapScriptStep> script, const TestCertificates* certificates,
                                   bool implicit_tls)
    : script_(std::move(script)), implicit_tls_(implicit_tls) {
  // Both implicit TLS and the StartTls step hand this context to the handshake; without
  // certificates it stays null.
  if (certificates) tls_ = make_server_tls_context(*certificates);
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

ImapScriptServer::~ImapScriptServer() {
  // The join is left to `thread_`'s own destructor, which runs before the other members go because
  // it is declared last.
  thread_.request_stop();
}

std::vector<std::string> ImapScriptServer::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ImapScriptServer::commands_after_login() const {
  const std::vector<std::string> all = lines();
  std::vector<std::string> out;
  // Only the first line of all is skipped, so the login of a second connection stays in the list.
  // For a line without a space, such as DONE, npos + 1 wraps to 0 and the line is kept whole.
  for (std::size_t i = 1; i < all.size(); ++i) out.push_back(all[i].substr(all[i].find(' ') + 1));
  return out;
}

std::vector<std::string> ImapScriptServer::mismatches() const {
  std::lock_guard lock(mutex_);
  return mismatches_;
}

std::string ImapScriptServer::bytes_before_tls() const {
  std::lock_guard lock(mutex_);
  return bytes_before_tls_;
}

void ImapScriptServer::record(std::string line, std::optional<std::string> mismatch) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  if (mismatch) mismatches_.push_back(std::move(*mismatch));
}

void ImapScriptServer::serve(std::stop_token stop) {
  while (true) {
    const int fd = listener_.accept(stop);
    if (fd < 0) return;
    PeerConnection connection(fd);
    if (implicit_tls_ && !connection.accept_tls(tls_.get())) continue;
    run_script(connection, stop);
  }
}

void ImapScriptServer::run_script(PeerConnection& connection, const std::stop_token& stop) {
  // Until a Receive step matches a tagged line, "{tag}" is sent as "*", which makes an untagged
  // answer.
  std::string tag = "*";
  for (const ImapScriptStep& step : script_) {
    switch (step.kind) {
      case ImapScriptStep::Kind::Send:
        connection.send(with_tag(step.text, tag));
        break;
      case ImapScriptStep::Kind::Receive:
      case ImapScriptStep::Kind::ReceiveAny: {
        auto line = connection.read_line(stop);
        // With no line to read, the script ends here and no mismatch is recorded.
        if (!line) return;
        const std::size_t space = line->find(' ');
        const std::string rest = space == std::string::npos ? "" : line->substr(space + 1);
        // The words may follow the tag or open the line, so receive("DONE") accepts the bare line
        // that ends an IDLE. A mismatch is recorded but the script goes on.
        const bool matches = step.kind == ImapScriptStep::Kind::ReceiveAny || rest.starts_with(step.text) ||
                             line->starts_with(step.text);
        // Only a match after the tag replaces it. After "a3 IDLE" and a bare "DONE", "{tag} OK"
        // still answers a3.
        if (step.kind == ImapScriptStep::Kind::Receive && rest.starts_with(step.text))
          tag = line->substr(0, space);
        record(*line, matches ? std::nullopt : std::optional("expected " + step.text + ", got " + *line));
        break;
      }
      case ImapScriptStep::Kind::Hang:
        connection.wait_for_close(stop, std::chrono::seconds(30));
        return;
      case ImapScriptStep::Kind::Stall:
        // 3000 waits of 10 ms make about 30 seconds, and a stop request is noticed between two of
        // them.
        for (int waited = 0; waited < 3000 && !stop.stop_requested(); ++waited)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      case ImapScriptStep::Kind::Silence:
        for (const auto end = std::chrono::steady_clock::now() + step.lasting;
             std::chrono::steady_clock::now() < end;) {
          if (stop.stop_requested()) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        break;
      case ImapScriptStep::Kind::Trickle:
        for (char byte : with_tag(step.text, tag)) {
          // Unlike the Send step, which ignores a failed send, this one ends the script when a
          // byte cannot be sent.
          if (stop.stop_requested() || !connection.send(std::string_view(&byte, 1))) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        break;
      case ImapScriptStep::Kind::Close:
        return;
      case ImapScriptStep::Kind::StartTls: {
        {
          std::lock_guard lock(mutex_);
          // Taken before the handshake, so that it holds what the client sent in plain text ahead
          // of it. A later StartTls step overwrites it. The lock is released before the handshake,
          // which may wait on the client.
          bytes_before_tls_ = connection.take_buffer();
        }
        if (!connection.accept_tls(tls_.get())) return;
        break;
      }
    }
  }
  // A script that runs out keeps the connection open for up to 30 seconds, so the client can read
  // the last answer and leave first. A script that must hang up ends with a Close step.
  connection.wait_for_close(stop, std::chrono::seconds(30));
}

}  // namespace zx::test
