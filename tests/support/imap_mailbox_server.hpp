#pragma once
// A fake IMAP server on 127.0.0.1 (TLS from the first byte) holding one INBOX, for synchronisations
// that run for a while as faults are switched on and off. Any login is taken; LIST, SELECT, UID SEARCH
// (UID ranges and SINCE), UID FETCH, IDLE, NOOP and LOGOUT are answered as a server would (FETCH sends
// the whole message whatever the items asked for), other
// commands with OK. A message delivered while a client idles is reported to it. Each connection has a
// thread of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_connection.hpp"
#include "support/test_ca.hpp"

namespace zx::test {

// What the server does to every UID FETCH while it is on.
enum class FetchFault {
  None,
  DropInLiteral,   // sends the first message's literal halfway, then hangs up
  RefuseAll,       // answers NO
  LeaveOutBodies,  // answers each message's flags without its body
  // leaves out every message it holds and answers NO; a UID expunged is passed over as usual, so a
  // fetch of expunged UIDs alone is answered OK with nothing
  RefuseEachMessage,
};

class ImapMailboxServer {
 public:
  // The messages get UIDs 1, 2, ... in order.
  ImapMailboxServer(const TestCertificates& certificates, std::vector<std::string> messages);
  ~ImapMailboxServer();
  ImapMailboxServer(const ImapMailboxServer&) = delete;
  ImapMailboxServer& operator=(const ImapMailboxServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  void set_fault(FetchFault fault) { fault_ = fault; }
  // These messages are left out of every answer, whose completion is then NO; none: all served again.
  void refuse_messages(std::set<std::uint32_t> uids);
  // Adds a message under the next UID.
  void deliver(std::string message);
  // Removes the message from the mailbox, as another client's delete does.
  void expunge(std::uint32_t uid);

 private:
  struct Fetched;
  void serve(std::stop_token stop);
  void run_connection(int fd, std::stop_token stop);
  // `told` is how many messages this connection was last told the mailbox holds.
  bool answer(PeerConnection& connection, const std::string& tag, const std::string& command,
              std::size_t& told, const std::stop_token& stop);
  bool fetch(PeerConnection& connection, const std::string& tag, const std::string& arguments);
  std::string search(const std::string& criteria) const;
  std::size_t message_count() const;

  std::shared_ptr<SSL_CTX> tls_;
  LoopbackListener listener_;
  std::atomic<FetchFault> fault_ = FetchFault::None;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;  // guarded by mutex_
  std::set<std::uint32_t> refused_;    // guarded by mutex_
  std::set<std::uint32_t> expunged_;   // guarded by mutex_
  std::vector<std::jthread> connections_;
  std::jthread thread_;
};

}  // namespace zx::test
