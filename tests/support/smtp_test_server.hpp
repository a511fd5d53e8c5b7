#pragma once
// SMTP peers for tests, on 127.0.0.1 and ports the OS picks.
//
// SmtpTestPeer: a real SMTP server (python3-aiosmtpd) in a child process, with TLS from the test CA,
// in implicit-TLS or required-STARTTLS mode, offering AUTH PLAIN, LOGIN and XOAUTH2. It accepts one
// login (user and password, or user and bearer token) and records every message it takes: envelope,
// the mechanism that logged in, and the bytes as received. Recipients whose address holds "reject"
// are refused with 550, those holding "tempfail" with 451. A message to an address holding
// "tempdata" or "refusedata" is refused after its end with 451 or 554 and not kept; one to an address
// holding "slowreply" is kept and answered only after `data_reply_delay`; one to an address holding
// "dropreply" is kept and the connection dropped without a reply; one to an address holding "slowquit"
// is kept and accepted, and the QUIT after it is never answered; one to an address holding "heldquit" is
// kept and accepted, and the QUIT after it answered once the test releases it (`release_held_quits`). A peer
// whose login user holds "refusenoop" answers NOOP with 502. An address holding "refuse-<stage>-<code>" is
// refused with
// "<code> <class>.7.1 Refused at <stage> by policy" at that stage: "mail" (the sender's address, at
// MAIL FROM), "rcpt", "data" (the DATA command) or "end" (the end of the message); one holding
// "refusespam" is refused after its end with a reply of two lines.
//
// SmtpScriptServer: a plain-TCP fake for faults: `Silent` accepts and never answers; `NoStartTls`
// greets and answers EHLO without offering STARTTLS, recording every line the client sends.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"

namespace zx::test {

struct ReceivedMail {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string auth_mechanism;  // "PLAIN", "LOGIN" or "XOAUTH2"
  std::string data;            // the message bytes after the DATA phase's dot-unstuffing
};

class SmtpTestPeer {
 public:
  enum class Mode { ImplicitTls, StartTls };

  // Throws when the peer cannot be started (a broken test machine, not a test outcome).
  SmtpTestPeer(Mode mode, const TestCertificates& certificates, const std::filesystem::path& work_dir,
               std::string user, std::string password, std::string token,
               std::chrono::milliseconds data_reply_delay = {});
  ~SmtpTestPeer();
  SmtpTestPeer(const SmtpTestPeer&) = delete;
  SmtpTestPeer& operator=(const SmtpTestPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Every message accepted so far, in order of arrival.
  std::vector<ReceivedMail> received() const;
  // How many QUITs after a "heldquit" message were held so far; releases those held now.
  int quits_held() const;
  void release_held_quits() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

class SmtpScriptServer {
 public:
  enum class Behaviour { Silent, NoStartTls };

  explicit SmtpScriptServer(Behaviour behaviour);
  ~SmtpScriptServer();
  SmtpScriptServer(const SmtpScriptServer&) = delete;
  SmtpScriptServer& operator=(const SmtpScriptServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The lines clients sent, without their line ends.
  std::vector<std::string> lines() const;

 private:
  void serve(std::stop_token stop);
  void converse(int fd, std::stop_token stop);

  Behaviour behaviour_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
  std::jthread thread_;
};

}  // namespace zx::test
