#include "support/older_imap_server_relay.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zx::test {
namespace {

using SslHandle = std::unique_ptr<SSL, decltype(&SSL_free)>;

// A socket and its TLS state, closed together.
struct Endpoint {
  int fd;
  SslHandle ssl;
  Endpoint(int socket, SSL_CTX* context) : fd(socket), ssl(SSL_new(context), &SSL_free) {
    SSL_set_fd(ssl.get(), fd);
  }
  ~Endpoint() {
    ssl.reset();
    ::close(fd);
  }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;
};

bool send_all(Endpoint& to, std::string_view bytes) {
  return bytes.empty() || SSL_write(to.ssl.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// The size of the literal a line announces at its end ("{12}" or "{12+}"); 0 when none.
std::size_t literal_after(std::string_view line) {
  if (!line.ends_with('}')) return 0;
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return 0;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (digits.ends_with('+')) digits.remove_suffix(1);
  std::size_t size = 0;
  const auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  return fault == std::errc{} && end == digits.data() + digits.size() ? size : 0;
}

// The bytes of one direction cut into lines (without their CRLF) and literals, which pass untouched.
class LineCutter {
 public:
  struct Piece {
    std::string bytes;
    bool line = false;
  };

  std::vector<Piece> take(std::string_view bytes) {
    pending_ += bytes;
    std::vector<Piece> pieces;
    while (!pending_.empty()) {
      if (literal_left_ > 0) {
        const std::size_t n = std::min(literal_left_, pending_.size());
        pieces.push_back({pending_.substr(0, n), false});
        pending_.erase(0, n);
        literal_left_ -= n;
        continue;
      }
      const std::size_t end = pending_.find("\r\n");
      if (end == std::string::npos) break;
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      literal_left_ = literal_after(line);
      pieces.push_back({std::move(line), true});
    }
    return pieces;
  }

 private:
  std::string pending_;
  std::size_t literal_left_ = 0;
};

// The line without the words an older server does not have in its capability lists.
std::string without_newer_capabilities(std::string_view line) {
  const std::string upper_line = upper(line);
  const bool lists =
      upper_line.starts_with("* CAPABILITY ") || upper_line.find("[CAPABILITY ") != std::string::npos;
  if (!lists) return std::string(line);
  std::istringstream words{std::string(line)};
  std::string out;
  for (std::string word; words >> word;) {
    const std::string bare = upper(word.back() == ']' ? word.substr(0, word.size() - 1) : word);
    if (bare == "UIDPLUS" || bare == "MOVE") {
      if (word.back() == ']' && !out.empty()) out.back() = ']';
      continue;
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The line without the response code `code` ("[COPYUID ...] "); answers whether it held one.
bool drop_code(std::string& line, std::string_view code) {
  const std::size_t start = upper(line).find(std::string("[") + std::string(code) + " ");
  if (start == std::string::npos) return false;
  std::size_t end = line.find(']', start);
  if (end == std::string::npos) return false;
  if (end + 1 < line.size() && line[end + 1] == ' ') ++end;
  line.erase(start, end + 1 - start);
  return true;
}

// The verb of a client's command line after its tag ("UID MOVE"), in capitals.
std::string verb_of(std::string_view line) {
  std::string_view rest = line.substr(std::min(line.size(), line.find(' ') + 1));
  std::string verb = upper(rest.substr(0, rest.find(' ')));
  if (verb == "UID") {
    rest.remove_prefix(std::min(rest.size(), rest.find(' ') + 1));
    verb += " " + upper(rest.substr(0, rest.find(' ')));
  }
  return verb;
}

std::optional<std::string> receive(Endpoint& from) {
  char chunk[16384];
  const int n = SSL_read(from.ssl.get(), chunk, sizeof chunk);
  if (n <= 0) return std::nullopt;
  return std::string(chunk, static_cast<std::size_t>(n));
}

// Which endpoint has bytes to read: 0 the client, 1 the server; none on a stop or a failure.
std::optional<int> next_to_read(const Endpoint& client, const Endpoint& server, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (SSL_pending(client.ssl.get()) > 0) return 0;
    if (SSL_pending(server.ssl.get()) > 0) return 1;
    pollfd fds[2] = {{client.fd, POLLIN, 0}, {server.fd, POLLIN, 0}};
    if (::poll(fds, 2, 50) < 0) return std::nullopt;
    for (int i = 0; i < 2; ++i)
      if (fds[i].revents != 0) return i;
  }
  return std::nullopt;
}

}  // namespace

OlderImapServerRelay::OlderImapServerRelay(std::uint16_t server_tls_port,
                                           const TestCertificates& certificates)
    : server_port_(server_tls_port),
      server_side_(make_server_tls_context(certificates)),
      client_side_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free),
      thread_([this](std::stop_token stop) { serve(stop); }) {}

OlderImapServerRelay::~OlderImapServerRelay() {
  thread_.request_stop();
  thread_.join();
  std::lock_guard lock(mutex_);
  relays_.clear();  // each is asked to stop and joined
}

void OlderImapServerRelay::serve(std::stop_token stop) {
  while (true) {
    const int client = listener_.accept(stop);
    if (client < 0) return;
    std::lock_guard lock(mutex_);
    relays_.emplace_back([this, client](std::stop_token relay_stop) { relay(client, relay_stop); });
  }
}

void OlderImapServerRelay::relay(int client_fd, const std::stop_token& stop) {
  Endpoint client(client_fd, server_side_.get());
  const int server_fd = connect_loopback(server_port_);
  if (server_fd < 0) return;
  Endpoint server(server_fd, client_side_.get());
  if (SSL_connect(server.ssl.get()) != 1 || SSL_accept(client.ssl.get()) != 1) return;
  // What one read brings is passed on in one write: written a line at a time, the small writes would
  // wait on each other's acknowledgements as no real server's answers do.
  for (const int fd : {client.fd, server.fd}) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  LineCutter commands;
  LineCutter answers;
  while (const std::optional<int> side = next_to_read(client, server, stop)) {
    const bool from_client = *side == 0;
    auto bytes = receive(from_client ? client : server);
    if (!bytes) return;
    std::string onward;
    std::string back;
    for (LineCutter::Piece& piece : (from_client ? commands : answers).take(*bytes)) {
      if (!piece.line) {
        (from_client ? onward : back) += piece.bytes;
        continue;
      }
      if (from_client) {
        const std::string verb = verb_of(piece.bytes);
        if (verb == "UID MOVE" || verb == "MOVE" || verb == "UID EXPUNGE") {
          ++commands_unknown_;
          back += piece.bytes.substr(0, piece.bytes.find(' ')) + " BAD Unknown command\r\n";
          continue;
        }
        onward += piece.bytes + "\r\n";
        continue;
      }
      std::string line = without_newer_capabilities(piece.bytes);
      if (drop_code(line, "COPYUID")) ++copy_uids_hidden_;
      drop_code(line, "APPENDUID");
      back += line + "\r\n";
    }
    // Written to the server first: a command the relay answered never overtakes one passed before it.
    if (!send_all(from_client ? server : client, from_client ? onward : back)) return;
    if (from_client && !send_all(client, back)) return;
  }
}

}  // namespace zx::test
