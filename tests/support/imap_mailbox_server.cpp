/*
 * Serves one in-memory INBOX over TLS, with one thread accepting connections and another for each
 * connection, which reads a line, splits off the tag and has it answered. The message list, the
 * refused UIDs and the expunged UIDs are shared by these threads and the test under one mutex,
 * while the fault is an atomic. A message's UID is its index plus one, so messages are only ever
 * appended, and an expunge marks the UID without taking the message out.
 */
#include "support/imap_mailbox_server.hpp"

#include <fmt/format.h>

#include <sstream>

namespace zx::test {
namespace {

using namespace std::chrono_literals;

// Expands a UID set against a mailbox whose last UID is `highest`: with 4 messages "1:2,4,9" gives
// 1, 2, 4, and "3:*" gives 3, 4.
std::vector<std::uint32_t> uid_set(const std::string& text, std::size_t highest) {
  std::vector<std::uint32_t> uids;
  std::istringstream parts(text);
  for (std::string part; std::getline(parts, part, ',');) {
    const std::size_t colon = part.find(':');
    const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(part.substr(0, colon)));
    std::uint32_t last = first;
    if (colon != std::string::npos) {
      const std::string end = part.substr(colon + 1);
      last = end == "*" ? static_cast<std::uint32_t>(highest) : static_cast<std::uint32_t>(std::stoul(end));
    }
    // The bound by `highest` drops UIDs the mailbox does not hold, which keeps the index uid - 1
    // in `fetch` inside the message list.
    for (std::uint32_t uid = first; uid <= last && uid <= highest; ++uid) uids.push_back(uid);
  }
  return uids;
}

// The literal's announced length has to be the exact byte count of the body, since the client
// counts bytes to find the closing parenthesis: "hello" goes out as {5}, CRLF, hello). The UID
// doubles as the sequence number.
std::string fetch_line(std::uint32_t uid, const std::string& body) {
  return fmt::format(
      "* {} FETCH (UID {} FLAGS () INTERNALDATE \"01-Jan-2026 10:00:00 +0000\" RFC822.SIZE {} BODY[]<0> "
      "{{{}}}\r\n{})\r\n",
      uid, uid, body.size(), body.size(), body);
}

}  // namespace

ImapMailboxServer::ImapMailboxServer(const TestCertificates& certificates, std::vector<std::string> messages)
    : tls_(make_server_tls_context(certificates)), messages_(std::move(messages)) {
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

ImapMailboxServer::~ImapMailboxServer() {
  // The accept thread is joined before the loop because it appends to `connections_` without a
  // lock. Each connection is then asked to stop before any is joined, so their waits overlap
  // instead of adding up. The joins come with the destruction of `connections_`, declared after
  // the mutex and the messages and so destroyed before them.
  thread_.request_stop();
  thread_.join();
  for (std::jthread& connection : connections_) connection.request_stop();
}

void ImapMailboxServer::refuse_messages(std::set<std::uint32_t> uids) {
  std::lock_guard lock(mutex_);
  refused_ = std::move(uids);
}

void ImapMailboxServer::expunge(std::uint32_t uid) {
  std::lock_guard lock(mutex_);
  expunged_.insert(uid);
}

void ImapMailboxServer::deliver(std::string message) {
  std::lock_guard lock(mutex_);
  // Nothing wakes an idling connection here; its loop sees the larger count at its next poll.
  messages_.push_back(std::move(message));
}

std::size_t ImapMailboxServer::message_count() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

void ImapMailboxServer::serve(std::stop_token stop) {
  while (true) {
    const int fd = listener_.accept(stop);
    if (fd < 0) return;
    // Each connection has its own stop token, so stopping the accept thread does not stop it.
    // Finished threads stay in the vector until the server is destroyed.
    connections_.emplace_back([this, fd](std::stop_token own) { run_connection(fd, own); });
  }
}

void ImapMailboxServer::run_connection(int fd, std::stop_token stop) {
  PeerConnection connection(fd);
  if (!connection.accept_tls(tls_.get())) return;
  connection.send("* OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS] ready\r\n");
  std::size_t told = 0;
  while (!stop.stop_requested()) {
    // The short limit lets the loop notice a stop request. No line means either that the time ran
    // out or that the client left, and closed() tells the two apart.
    auto line = connection.read_line(stop, 200ms);
    if (!line) {
      if (connection.closed()) return;
      continue;
    }
    const std::size_t space = line->find(' ');
    if (space == std::string::npos) continue;
    if (!answer(connection, line->substr(0, space), line->substr(space + 1), told, stop)) return;
  }
}

// False when the connection ends.
bool ImapMailboxServer::answer(PeerConnection& connection, const std::string& tag, const std::string& command,
                               std::size_t& told, const std::stop_token& stop) {
  const auto starts = [&](std::string_view verb) { return command.starts_with(verb); };
  if (starts("LOGOUT")) {
    connection.send("* BYE bye\r\n" + tag + " OK done\r\n");
    return false;
  }
  if (starts("LIST")) return connection.send("* LIST () \"/\" INBOX\r\n" + tag + " OK done\r\n");
  if (starts("SELECT")) {
    // `told` is the count IDLE compares with: after a SELECT that said 2, one delivery makes the
    // next IDLE report 3 EXISTS.
    const std::size_t count = told = message_count();
    return connection.send(
        fmt::format("* {} EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT {}] ok\r\n{} OK "
                    "[READ-WRITE] done\r\n",
                    count, count + 1, tag));
  }
  if (starts("UID SEARCH ")) return connection.send(search(command.substr(11)) + tag + " OK done\r\n");
  if (starts("UID FETCH ")) return fetch(connection, tag, command.substr(10));
  if (starts("IDLE")) {
    // Mail that came since the client was last told is reported too, as a server does, even when it
    // came before the IDLE.
    connection.send("+ idling\r\n");
    while (!stop.stop_requested()) {
      auto line = connection.read_line(stop, 100ms);
      // Any line ends the idle, not just DONE, and the completion carries the tag of the IDLE
      // itself.
      if (line) return connection.send(tag + " OK idle done\r\n");
      if (connection.closed()) return false;
      if (const std::size_t count = message_count(); count > told) {
        if (!connection.send(fmt::format("* {} EXISTS\r\n", count))) return false;
        told = count;
      }
    }
    return false;
  }
  return connection.send(tag + " OK done\r\n");
}

std::string ImapMailboxServer::search(const std::string& criteria) const {
  // Counted before the lock below is taken, because message_count() locks the same mutex, which is
  // not recursive.
  const std::size_t count = message_count();
  std::uint32_t first = 1;
  // The conversion stops at the colon, so "UID 3:*" lists from 3 up to the last message. Criteria
  // that do not begin with a UID range list from 1.
  if (criteria.starts_with("UID ")) first = static_cast<std::uint32_t>(std::stoul(criteria.substr(4)));
  std::string line = "* SEARCH";
  std::lock_guard lock(mutex_);
  for (std::uint32_t uid = first; uid <= count; ++uid)
    if (!expunged_.contains(uid)) line += fmt::format(" {}", uid);
  return line + "\r\n";
}

bool ImapMailboxServer::fetch(PeerConnection& connection, const std::string& tag,
                              const std::string& arguments) {
  std::vector<std::string> messages;
  std::set<std::uint32_t> refused;
  std::set<std::uint32_t> expunged;
  {
    // The three are copied under one lock so that they agree with each other, and so that a slow
    // client does not hold the mutex while the answer is sent.
    std::lock_guard lock(mutex_);
    messages = messages_;
    refused = refused_;
    expunged = expunged_;
  }
  const std::vector<std::uint32_t> uids = uid_set(arguments.substr(0, arguments.find(' ')), messages.size());
  // Read once, so that a fault switched during the fetch does not change the answer halfway.
  const FetchFault fault = fault_;
  if (fault == FetchFault::RefuseAll) return connection.send(tag + " NO [SERVERBUG] fetch refused\r\n");
  std::string out;
  bool left_out = false;
  for (const std::uint32_t uid : uids) {
    // Expunged UIDs are passed over before the per-message faults are looked at, so a fetch of
    // these alone ends with OK even under DropInLiteral or RefuseEachMessage.
    if (expunged.contains(uid)) continue;
    const std::string& body = messages[uid - 1];
    // The full length is announced but half is sent: a 10-byte body goes out as {10} with 5 bytes,
    // and false then ends the connection.
    if (fault == FetchFault::DropInLiteral) {
      connection.send(fmt::format("* {} FETCH (UID {} BODY[]<0> {{{}}}\r\n{}", uid, uid, body.size(),
                                  body.substr(0, body.size() / 2)));
      return false;
    }
    if (fault == FetchFault::LeaveOutBodies) {
      out += fmt::format("* {} FETCH (UID {} FLAGS ())\r\n", uid, uid);
    } else if (refused.contains(uid) || fault == FetchFault::RefuseEachMessage) {
      // The other messages are still sent: for 1:3 with 2 refused, the client gets 1 and 3 and
      // then NO.
      left_out = true;
    } else {
      out += fetch_line(uid, body);
    }
  }
  out += tag + (left_out ? " NO [SERVERBUG] message unavailable\r\n" : " OK done\r\n");
  return connection.send(out);
}

}  // namespace zx::test
