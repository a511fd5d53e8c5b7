#pragma once
// A TLS relay on 127.0.0.1 in front of a real IMAP server's implicit TLS port that shows it as an older
// server, one without UIDPLUS and MOVE: their names taken out of every capability list, the COPYUID and
// APPENDUID codes out of every answer, and UID MOVE and UID EXPUNGE answered BAD without reaching the
// server, as such a server answers a command it does not know. Everything else passes as it is,
// literals whole. The client sees the test certificate; the relay trusts any server.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "support/peer_connection.hpp"
#include "support/test_ca.hpp"

namespace zx::test {

class OlderImapServerRelay {
 public:
  OlderImapServerRelay(std::uint16_t server_tls_port, const TestCertificates& certificates);
  ~OlderImapServerRelay();
  OlderImapServerRelay(const OlderImapServerRelay&) = delete;
  OlderImapServerRelay& operator=(const OlderImapServerRelay&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // How many commands the relay answered BAD for the server (UID MOVE, UID EXPUNGE).
  int commands_unknown() const { return commands_unknown_; }
  // How many COPYUID codes it took out of the server's answers.
  int copy_uids_hidden() const { return copy_uids_hidden_; }

 private:
  void serve(std::stop_token stop);
  void relay(int client, const std::stop_token& stop);

  std::uint16_t server_port_;
  std::shared_ptr<SSL_CTX> server_side_;  // the context the clients meet
  std::shared_ptr<SSL_CTX> client_side_;  // the one the relay meets the server with
  LoopbackListener listener_;
  std::mutex mutex_;
  std::list<std::jthread> relays_;  // guarded by mutex_
  std::atomic<int> commands_unknown_ = 0;
  std::atomic<int> copy_uids_hidden_ = 0;
  std::jthread thread_;  // released first: no relay is added once the others go
};

}  // namespace zx::test
