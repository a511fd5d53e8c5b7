#pragma once
// A TLS relay on 127.0.0.1 in front of a real IMAP server's implicit TLS port that reads the client's
// commands and can meet a chosen one with a fault: the connection cut before the server sees it,
// the command held unanswered (the client's own time limit ends it), or the command passed to the
// server and the connection cut once the server has answered, so that the server made it and the
// client never learns so. The client sees the test certificate; the relay trusts any server.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "support/peer_connection.hpp"
#include "support/test_ca.hpp"

namespace zx::test {

class ImapCommandProxy {
 public:
  enum class Fault { None, Cut, Hold, CutAfterAnswer };

  ImapCommandProxy(std::uint16_t server_tls_port, const TestCertificates& certificates);
  ~ImapCommandProxy();
  ImapCommandProxy(const ImapCommandProxy&) = delete;
  ImapCommandProxy& operator=(const ImapCommandProxy&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // From now on every command whose line holds `text` meets `fault` (None passes everything).
  void set_fault(std::string text, Fault fault);
  // How many commands met a fault.
  int faults_met() const { return faults_met_; }
  // Down: every relayed connection is cut and a new one is closed at once, as when the server or the
  // network goes away; up again: connections are relayed as before.
  void set_down(bool down);

 private:
  struct Rule {
    std::string text;
    Fault fault = Fault::None;
  };
  Rule rule() const;
  void serve(std::stop_token stop);
  void relay(int client, const std::stop_token& stop);

  std::uint16_t server_port_;
  std::shared_ptr<SSL_CTX> server_side_;  // the context the clients meet
  std::shared_ptr<SSL_CTX> client_side_;  // the one the relay meets the server with
  LoopbackListener listener_;
  mutable std::mutex mutex_;
  Rule rule_;                       // guarded by mutex_
  std::list<std::jthread> relays_;  // guarded by mutex_
  std::atomic<int> faults_met_ = 0;
  std::atomic<bool> down_ = false;
  std::jthread thread_;  // released first: no relay is added once the others go
};

}  // namespace zx::test
