/*
 * Receives the browser's redirect at the end of an OAuth2 login on a local socket. Binding gives a
 * listener that owns its socket and knows the port the system chose; the wait then accepts one
 * connection, receives once, decodes the bytes, parses the request and answers with a small page.
 * The first connection accepted settles the result, even when its request is refused. Buffers that
 * held the request are wiped after use, and the connection is closed by a scope guard that
 * outlives the sending of the page.
 */
#include "mail/auth/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/crypto.hpp"
#include "core/form_urlencoded.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace zx::mail {

namespace {

using Kind = OAuthLoopbackError::Kind;

OAuthLoopbackError fail(Kind kind) {
  return OAuthLoopbackError::of(kind);
}

// Without a line feed the whole text counts as the request line. The result is a view into the
// request, as are the parts split from it.
std::string_view request_line(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Each single space separates, so two in a row give an empty part. "GET /x HTTP/1.1" has three
// parts, while "GET  /x HTTP/1.1" has four and is refused by the caller.
std::vector<std::string_view> split_at_spaces(std::string_view line) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto space = line.find(' ');
    parts.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return parts;
    line.remove_prefix(space + 1);
  }
}

struct CallbackQuery {
  std::optional<core::SecretString> code;
  std::optional<core::SecretString> state;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// When a name is repeated the last value wins: "code=a&code=b" leaves "b". Unknown names are
// ignored, but their values are wiped as well.
CallbackQuery read_query(std::string_view query) {
  CallbackQuery out;
  core::FormPairs pairs = core::parse_form(query);
  for (auto& [name, value] : pairs) {
    if (name == "code")
      out.code = core::SecretString(value);
    else if (name == "state")
      out.state = core::SecretString(value);
    else if (name == "error")
      out.error = value;
    else if (name == "error_description")
      out.error_description = value;
    core::wipe(value);
  }
  return out;
}

}  // namespace

bool state_matches(std::string_view received, std::string_view expected) {
  if (expected.empty() || received.size() != expected.size()) return false;
  // An ordinary comparison may stop at the first difference, and its duration would then tell how
  // much of a guessed state is right.
  return CRYPTO_memcmp(received.data(), expected.data(), expected.size()) == 0;
}

std::expected<OAuthCallback, OAuthLoopbackError> parse_oauth_callback_request(
    std::string_view request, std::string_view expected_state) {
  // The listener passes decoded text, in which a malformed byte can grow to three, so a request
  // within the limit on the wire can still be refused here.
  if (request.size() > kMaxCallbackRequestBytes) return std::unexpected(fail(Kind::RequestTooLarge));
  const auto parts = split_at_spaces(request_line(request));
  if (parts.size() != 3) return std::unexpected(fail(Kind::InvalidHttpRequest));
  const std::string_view method = parts[0], target = parts[1], version = parts[2];
  if (!version.starts_with("HTTP/1.")) return std::unexpected(fail(Kind::InvalidHttpRequest));
  if (method != "GET") return std::unexpected(fail(Kind::WrongMethod));
  if (!target.starts_with('/')) return std::unexpected(fail(Kind::WrongPath));
  // The request carries only path and query; the fixed scheme and host make it a full URL that the
  // parser can split.
  auto url = core::parse_url("http://127.0.0.1" + std::string(target));
  if (!url) return std::unexpected(fail(Kind::InvalidHttpRequest));
  if (url->path != "/oauth2/callback") return std::unexpected(fail(Kind::WrongPath));

  CallbackQuery query = read_query(url->query.value_or(""));
  if (url->query) core::wipe(*url->query);
  if (!query.state) return std::unexpected(fail(Kind::MissingState));
  // The state is checked before the provider's error and the code are looked at, so a request that
  // does not belong to this login can neither report a provider failure nor deliver a code.
  if (!state_matches(query.state->view(), expected_state)) return std::unexpected(fail(Kind::StateMismatch));
  if (query.error)
    return std::unexpected(OAuthLoopbackError::provider(*query.error, query.error_description));
  if (!query.code || core::is_blank(query.code->view())) return std::unexpected(fail(Kind::MissingCode));
  return OAuthCallback{std::move(*query.code), std::move(*query.state)};
}

// The message is escaped here, so callers pass plain text. The policy header blocks scripts and
// outside content and allows inline styles because the page carries its own style block.
std::string write_callback_page(bool success, std::string_view message) {
  const std::string_view status = success ? "200 OK" : "400 Bad Request";
  const std::string_view title = success ? "Connexion confirmee" : "Connexion interrompue";
  const std::string body =
      "<!doctype html><html lang=\"fr-CH\"><head><meta charset=\"utf-8\"><title>Zerbanix Mail</title><style>"
      "body{font-family:system-ui,sans-serif;background:#F5F5F1;color:#0B1B2B;margin:0;display:grid;"
      "place-items:center;min-height:100vh;padding:24px}main{background:#FFFFFF;border:1px solid #D6D8D2;"
      "border-radius:6px;padding:24px;max-width:440px}h1{font-size:20px;margin:0 0 8px}p{margin:0;"
      "color:#33414F;line-height:1.5}</style></head><body><main><h1>" +
      std::string(title) + "</h1><p>" + core::html_escaped(message, core::HtmlContext::Anywhere) +
      "</p></main></body></html>";
  return "HTTP/1.1 " + std::string(status) +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
         "Cache-Control: no-store\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

namespace {

using Clock = std::chrono::steady_clock;

// How often a blocked accept looks at its stop signal.
constexpr std::chrono::milliseconds kStopPollInterval{200};
// How long, and how much, a closing connection's unread input is read away.
constexpr std::chrono::milliseconds kDrainLimit{500};
constexpr std::size_t kMaxDrainBytes = 64 * 1024;

// Reads errno, so it must be called right after the failing call, before another one can change
// it.
OAuthLoopbackError system_error(const char* what) {
  return OAuthLoopbackError::io(std::string(what) + " : " + std::strerror(errno));
}

// Splits the limit into seconds and microseconds: 500 ms becomes 0 s and 500000 µs. A limit of
// zero means no timeout to the system. The limit applies to each single receive or send, not to
// their sum.
void set_io_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  // Failures are ignored: the request is still read, only without a limit of its own.
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Waits for a connection until the deadline or the stop signal.
std::expected<int, OAuthLoopbackError> accept_one(int listen_fd, Clock::time_point deadline,
                                                  const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(OAuthLoopbackError::io("connexion OAuth2 abandonnee"));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so less than one millisecond left counts as expired and poll is
    // never called with a zero wait.
    if (left.count() <= 0)
      return std::unexpected(OAuthLoopbackError::io("delai d'attente du navigateur depasse"));
    pollfd pfd{listen_fd, POLLIN, 0};
    // Waits in slices of at most 200 ms so that a stop request is noticed soon; with 150 ms left
    // the slice is 150 ms. A timeout or an interrupted wait goes round again under the same
    // deadline.
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min(left, kStopPollInterval).count()));
    if (ready < 0 && errno != EINTR) return std::unexpected(system_error("attente de connexion"));
    if (ready <= 0) continue;
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // These errors only mean that no connection was obtained this time, for example because the
    // browser gave up before it was accepted. Others end the wait.
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
      return std::unexpected(system_error("acceptation de connexion"));
    }
  }
}

// Closes a connection when the scope ends. The answer is sent first: the write side is shut and what
// the browser still sends is read away (briefly), since closing with unread input would reset the
// connection and the browser could lose the page.
struct ConnectionCloser {
  // Owned: the destructor closes it, so a copy of the guard would close the same descriptor twice.
  int fd;
  ~ConnectionCloser() {
    ::shutdown(fd, SHUT_WR);
    set_io_timeouts(fd, kDrainLimit);
    char sink[4096];
    // Ends when the browser closes its side, when a receive fails or times out, or when 64 KiB
    // have been read.
    for (std::size_t drained = 0; drained < kMaxDrainBytes;) {
      const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
};

// Decodes as UTF-8, malformed sequences becoming U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A malformed byte becomes U+FFFD, three bytes in UTF-8. Reserving for that worst case keeps the
  // string from moving to a larger block and leaving a copy of the request in freed memory.
  out.reserve(bytes.size() * 3);
  std::size_t pos = 0;
  while (pos < bytes.size()) core::append_utf8(out, core::next_code_point(bytes, pos));
  return out;
}

// A send may take only part of the data, so the loop continues with the rest. MSG_NOSIGNAL turns a
// connection closed by the browser into an error return instead of a SIGPIPE, which would by
// default end the process.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser's problem: the result stands
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// The source is left with -1, so its destructor does not close the socket that now belongs to this
// object.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

// The socket held so far is closed before the other is taken over; without the self-check an
// object assigned to itself would close its own.
LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<LoopbackListener, OAuthLoopbackError> bind_loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_error("creation du socket"));
  auto fail = [fd](const char* what) {
    // The error text is built before the close, which may change errno.
    auto error = system_error(what);
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port. The getsockname call below reads it back, in network
  // byte order, hence the ntohs.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail("liaison a 127.0.0.1");
  }
  if (::listen(fd, 4) != 0) return fail("ecoute");
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return fail("lecture de l'adresse locale");
  }
  return LoopbackListener(fd, ntohs(addr.sin_port));
}

std::expected<OAuthCallback, OAuthLoopbackError> wait_for_oauth_callback(const LoopbackListener& listener,
                                                                         std::string_view expected_state,
                                                                         CallbackWaitLimits limits,
                                                                         std::stop_token stop) {
  auto conn = accept_one(listener.fd(), Clock::now() + limits.accept, stop);
  if (!conn) return std::unexpected(conn.error());
  // Declared before the buffer and the result, so on every return path from here the connection is
  // closed only after the page has been sent.
  const ConnectionCloser closer{*conn};
  set_io_timeouts(*conn, limits.io);

  // One byte more than the limit, so that too much can be told from just enough: 8192 bytes are
  // accepted, 8193 are refused.
  std::vector<char> buffer(kMaxCallbackRequestBytes + 1, '\0');
  ssize_t n = -1;
  do {
    n = ::recv(*conn, buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    auto error = system_error("lecture de la requete");
    core::wipe(buffer.data(), buffer.size());
    return std::unexpected(error);
  }
  if (static_cast<std::size_t>(n) > kMaxCallbackRequestBytes) {
    write_all(*conn, write_callback_page(false, "Requete trop volumineuse."));
    core::wipe(buffer.data(), buffer.size());
    return std::unexpected(OAuthLoopbackError::of(OAuthLoopbackError::Kind::RequestTooLarge));
  }
  // If the browser closes without sending, the text is empty, has no three-part request line and
  // gives InvalidHttpRequest.
  std::string text = utf8_lossy(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  core::wipe(buffer.data(), buffer.size());
  auto result = parse_oauth_callback_request(text, expected_state);
  // Only after parsing, since the parser works on views into this text.
  core::wipe(text);
  write_all(*conn,
            result ? write_callback_page(true, "Vous pouvez fermer cet onglet et revenir dans Zerbanix Mail.")
                   : write_callback_page(false,
                                         "La verification de securite OAuth2 a echoue. Reessayez depuis "
                                         "Zerbanix Mail."));
  return result;
}

}  // namespace zx::mail
