/*
 * Runs the two SMTP peers that tests connect to. SmtpTestPeer writes a Python script and its
 * certificates into a work folder, starts the interpreter and learns the port from the first line
 * the child prints. After that, parent and child share only files in that folder: message records,
 * markers for held QUITs and the files that release them. SmtpScriptServer stays in the process,
 * where one thread serves its clients in turn and shares the recorded lines with the test under
 * mutex_.
 */
#include "support/smtp_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zx::test {
namespace {

// The include is expanded inside this initializer, so the .inc file has to be a string literal.
constexpr const char* kPeerScript =
#include "support/smtp_test_peer.py.inc"
    ;

// Debian's interpreter, where python3-aiosmtpd is installed (a user's own python3 may lack it).
constexpr const char* kPython = "/usr/bin/python3";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // child is started.
  std::ofstream(path, std::ios::binary) << text;
}

// The first line the child prints, waiting at most `timeout_ms`.
std::string read_first_line(int fd, int timeout_ms) {
  std::string line;
  char c = 0;
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    // Reading single bytes takes nothing past the newline. End of output, an error or a timeout
    // returns what has come so far, possibly nothing.
    if (read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

int listen_on_loopback(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("smtp script server: cannot listen");
  port = ntohs(address.sin_port);
  return fd;
}

// Waits for input on `fd` in short steps so that a stop is seen; false when stopped or closed.
bool wait_readable(int fd, const std::stop_token& stop) {
  // A silent descriptor delays the sight of a stop by at most about 50 ms.
  while (!stop.stop_requested()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    if (ready > 0) return true;
    if (ready < 0) return false;
  }
  return false;
}

void send_text(int fd, std::string_view text) {
  (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

}  // namespace

SmtpTestPeer::SmtpTestPeer(Mode mode, const TestCertificates& certificates,
                           const std::filesystem::path& work_dir, std::string user, std::string password,
                           std::string token, std::chrono::milliseconds data_reply_delay)
    : dir_(work_dir / "smtp-peer") {
  std::filesystem::create_directories(dir_ / "mail");
  const auto script = dir_ / "peer.py";
  const auto cert = dir_ / "server.pem";
  const auto key = dir_ / "server.key";
  write_file(script, kPeerScript);
  write_file(cert, certificates.server_cert_pem);
  write_file(key, certificates.server_key_pem);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("smtp peer: pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec, but the copy made by dup2 is not, so the child keeps the
  // pipe only as its standard output.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The script receives these by position, so their order is part of its interface. The delay is
  // passed in seconds: 1500 ms becomes "1.500000".
  std::vector<std::string> args{kPython,
                                script.string(),
                                mode == Mode::ImplicitTls ? "implicit" : "starttls",
                                cert.string(),
                                key.string(),
                                (dir_ / "mail").string(),
                                std::move(user),
                                std::move(password),
                                std::move(token),
                                std::to_string(static_cast<double>(data_reply_delay.count()) / 1000.0)};
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until posix_spawn has
  // returned.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before the read: while it is open, a child that dies early
  // causes no end of file, and the wait would last the full 20 seconds.
  close(out[1]);
  const std::string line = spawned == 0 ? read_first_line(out[0], 20'000) : std::string();
  close(out[0]);
  // Only digits and the newline count as a port, as in "49152\n"; other text means that the start
  // failed.
  if (line.empty() || line.find_first_not_of("0123456789\n") != std::string::npos) {
    // The destructor does not run when a constructor throws, so the child is killed and reaped
    // here.
    if (pid_ > 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    throw std::runtime_error("smtp peer did not start");
  }
  port_ = static_cast<std::uint16_t>(std::stoul(line));
}

SmtpTestPeer::~SmtpTestPeer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Reaps the child so that no zombie is left; this blocks until it has exited.
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<ReceivedMail> SmtpTestPeer::received() const {
  std::vector<std::filesystem::path> records;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "mail"))
    if (entry.path().extension() == ".json") records.push_back(entry.path());
  // Directory iteration has no set order, so the order of arrival rests on the record names
  // sorting that way.
  std::sort(records.begin(), records.end());
  std::vector<ReceivedMail> mails;
  for (const auto& record : records) {
    const auto json = nlohmann::json::parse(read_file(record));
    // The message bytes lie beside the record under the same stem; an .eml that cannot be opened
    // gives empty data, not an error.
    auto eml = record;
    eml.replace_extension(".eml");
    mails.push_back({json.at("mail_from").get<std::string>(),
                     json.at("rcpt_tos").get<std::vector<std::string>>(), json.at("auth").get<std::string>(),
                     read_file(eml)});
  }
  return mails;
}

int SmtpTestPeer::quits_held() const {
  int held = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    if (entry.path().filename().string().starts_with("quit-held-")) ++held;
  return held;
}

void SmtpTestPeer::release_held_quits() const {
  // Held QUITs are numbered from 1. With two markers present, this creates release-quit-1 and
  // release-quit-2; the count is read again on each pass, so one held meanwhile is included.
  for (int quit = 1; quit <= quits_held(); ++quit)
    std::ofstream(dir_ / ("release-quit-" + std::to_string(quit))).flush();
}

SmtpScriptServer::SmtpScriptServer(Behaviour behaviour) : behaviour_(behaviour) {
  // Listening starts before the thread does, so port() is valid and clients can connect as soon as
  // the constructor returns.
  listen_fd_ = listen_on_loopback(port_);
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

SmtpScriptServer::~SmtpScriptServer() {
  thread_.request_stop();
  // The thread polls and accepts on listen_fd_, so it must have ended before the descriptor is
  // closed.
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
}

std::vector<std::string> SmtpScriptServer::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void SmtpScriptServer::serve(std::stop_token stop) {
  while (wait_readable(listen_fd_, stop)) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Clients are served one at a time; the next one waits in the listen backlog until this
    // conversation ends.
    converse(fd, stop);
    close(fd);
  }
}

void SmtpScriptServer::converse(int fd, std::stop_token stop) {
  if (behaviour_ == Behaviour::Silent) {
    // Holds the connection open without a word until the client gives up or the test ends.
    char buffer[512];
    while (wait_readable(fd, stop) && recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    return;
  }
  send_text(fd, "220 fake.test ESMTP\r\n");
  std::string pending;
  char buffer[512];
  while (wait_readable(fd, stop)) {
    const long n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    // A line may arrive split over several reads, so the unfinished tail stays in pending: "EHLO
    // a\r\nQU" yields "EHLO a" and leaves "QU".
    for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2)) {
      const std::string line = pending.substr(0, end);
      {
        // Recorded before the reply is sent, so a client that has its answer finds the line in
        // lines(). The lock ends before the send and is not held during network work.
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      if (line.starts_with("EHLO")) {
        send_text(fd, "250-fake.test\r\n250 AUTH PLAIN LOGIN\r\n");
      } else if (line.starts_with("QUIT")) {
        send_text(fd, "221 bye\r\n");
        return;
      } else {
        send_text(fd, "502 not here\r\n");
      }
    }
  }
}

}  // namespace zx::test
