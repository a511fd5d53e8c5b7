#pragma once
// A scripted fake IMAP server on 127.0.0.1, for what a real server will not do on demand: odd
// greetings, refusals, drops and hangs at any step. Each accepted connection runs the script:
//
//   ImapScriptServer server({send("* OK ready\r\n"), receive("LOGIN"), send("{tag} NO nope\r\n"),
//                            receive("AUTHENTICATE PLAIN"), send("+ \r\n"), receive_any(),
//                            send("{tag} OK in\r\n")});
//
// `receive(words)` reads one line and checks that it is "TAG words..." (or starts with `words`);
// "{tag}" in a later `send` is that line's tag. `hang()` holds the connection open in silence until
// the client leaves; `stall()` does too but reads nothing, so that the client's writes fill the
// buffers; `silence(time)` goes on with the script after `time` in silence (a connection that serves a
// while before it is cut); `trickle(bytes)` sends one byte a millisecond; `close()` hangs up; `start_tls()`
// runs the server side of a handshake with the test certificate. With `implicit_tls` every connection starts
// with the handshake.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_connection.hpp"
#include "support/test_ca.hpp"

namespace zx::test {

struct ImapScriptStep {
  enum class Kind { Send, Receive, ReceiveAny, Hang, Stall, Silence, Trickle, Close, StartTls };
  Kind kind;
  std::string text;
  std::chrono::milliseconds lasting{};  // a silence's
};

ImapScriptStep send(std::string bytes);
ImapScriptStep receive(std::string words);
ImapScriptStep receive_any();
ImapScriptStep hang();
ImapScriptStep stall();
ImapScriptStep silence(std::chrono::milliseconds time);
ImapScriptStep trickle(std::string bytes);
ImapScriptStep close_connection();
ImapScriptStep start_tls();

class ImapScriptServer {
 public:
  explicit ImapScriptServer(std::vector<ImapScriptStep> script,
                            const TestCertificates* certificates = nullptr, bool implicit_tls = false);
  ~ImapScriptServer();
  ImapScriptServer(const ImapScriptServer&) = delete;
  ImapScriptServer& operator=(const ImapScriptServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // Every line the clients sent, without CRLF, in order.
  std::vector<std::string> lines() const;
  // The lines after the first (the login), without their tags: the commands a test is about.
  std::vector<std::string> commands_after_login() const;
  // Lines that did not match the script's `receive` steps, as "expected X, got Y".
  std::vector<std::string> mismatches() const;
  // Bytes the server still held unread when a handshake started (STARTTLS injection checks).
  std::string bytes_before_tls() const;

 private:
  void serve(std::stop_token stop);
  void run_script(PeerConnection& connection, const std::stop_token& stop);
  void record(std::string line, std::optional<std::string> mismatch);

  std::vector<ImapScriptStep> script_;
  std::shared_ptr<SSL_CTX> tls_;
  bool implicit_tls_;
  LoopbackListener listener_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;       // guarded by mutex_
  std::vector<std::string> mismatches_;  // guarded by mutex_
  std::string bytes_before_tls_;         // guarded by mutex_
  std::jthread thread_;
};

}  // namespace zx::test
