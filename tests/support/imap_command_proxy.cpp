#include "support/imap_command_proxy.hpp"

#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>

namespace zx::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAnswerLimit = std::chrono::seconds(10);

// One TLS side of a relayed connection; closing it cuts that side without a TLS close, as a dropped
// connection does.
class TlsSide {
 public:
  TlsSide(int fd, SSL_CTX* context) : fd_(fd), ssl_(SSL_new(context)) { SSL_set_fd(ssl_, fd_); }
  ~TlsSide() {
    SSL_free(ssl_);
    ::close(fd_);
  }
  TlsSide(const TlsSide&) = delete;
  TlsSide& operator=(const TlsSide&) = delete;

  bool accept() { return SSL_accept(ssl_) == 1; }
  bool connect() { return SSL_connect(ssl_) == 1; }
  int fd() const { return fd_; }
  bool pending() const { return SSL_pending(ssl_) > 0; }
  // What one read brings; none when the other end closed or failed.
  std::optional<std::string> read() {
    char chunk[16384];
    const int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    return std::string(chunk, static_cast<std::size_t>(n));
  }
  bool write(std::string_view bytes) {
    return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Which of the two sides has bytes to read (TLS may hold some already); none on a stop or error.
std::optional<bool> wait_either(const TlsSide& client, const TlsSide& server, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (client.pending()) return true;
    if (server.pending()) return false;
    pollfd fds[2] = {{client.fd(), POLLIN, 0}, {server.fd(), POLLIN, 0}};
    if (::poll(fds, 2, 50) < 0) return std::nullopt;
    if (fds[0].revents) return true;
    if (fds[1].revents) return false;
  }
  return std::nullopt;
}

bool readable(const TlsSide& side, int timeout_ms) {
  if (side.pending()) return true;
  pollfd ready{side.fd(), POLLIN, 0};
  return ::poll(&ready, 1, timeout_ms) > 0;
}

// Reads the server's answer to the command tagged `tag` and drops it, within a limit; `partial` is the
// start of its line not yet whole. Answers whether the command's completion came.
bool swallow_answer(TlsSide& server, std::string_view tag, const std::stop_token& stop,
                    std::string_view partial = {}) {
  const std::string completion = "\r\n" + std::string(tag) + " ";
  std::string answer = "\r\n" + std::string(partial);
  const auto deadline = Clock::now() + kAnswerLimit;
  while (!stop.stop_requested() && Clock::now() < deadline) {
    if (!readable(server, 50)) continue;
    auto bytes = server.read();
    if (!bytes) return false;
    answer += *bytes;
    if (answer.find(completion) != std::string::npos) return true;
    // Only the last line, which may not be whole yet, is kept for the next search.
    answer.erase(0, answer.rfind("\r\n"));
  }
  return false;
}

// Waits, answering nothing, until the client gives up and closes (or the relay stops).
void hold(TlsSide& client, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (readable(client, 50) && !client.read()) return;
  }
}

// Waits until `released`, `until` or the relay stops, keeping what the client sends meanwhile in
// `pending`; false when the client closed or the relay stopped.
bool wait_for_release(TlsSide& client, const std::atomic<bool>& released, Clock::time_point until,
                      std::string& pending, const std::stop_token& stop) {
  while (!released && Clock::now() < until) {
    if (stop.stop_requested()) return false;
    if (!readable(client, 50)) continue;
    auto bytes = client.read();
    if (!bytes) return false;
    pending += *bytes;
  }
  return true;
}

// The mailbox a SELECT or EXAMINE line names (quoted or not); none for another command.
std::optional<std::string> mailbox_selected_by(const std::string& line) {
  std::string_view rest(line);
  rest.remove_prefix(std::min(rest.size(), rest.find(' ') + 1));
  const std::size_t verb_end = std::min(rest.size(), rest.find(' '));
  std::string verb(rest.substr(0, verb_end));
  std::ranges::transform(verb, verb.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (verb != "SELECT" && verb != "EXAMINE") return std::nullopt;
  rest.remove_prefix(std::min(rest.size(), verb_end + 1));
  if (rest.starts_with('"')) return std::string(rest.substr(1, rest.find('"', 1) - 1));
  return std::string(rest.substr(0, rest.find_first_of(" \r")));
}

// A command passed whole whose completion is to be cut off or withheld: the server's lines before it
// reach the client (an APPEND's invitation to send its literal among them).
struct AwaitedAnswer {
  std::string tag;
  ImapCommandProxy::Fault fault = ImapCommandProxy::Fault::None;
  std::string partial;  // the server's line not yet whole

  // Passes the server's whole lines on, in one write (a move of thousands answers thousands of lines);
  // answers whether the completion came.
  bool reached_by(const std::string& bytes, TlsSide& client, bool& failed) {
    partial += bytes;
    std::string passed;
    bool completed = false;
    for (std::size_t end; !completed && (end = partial.find("\r\n")) != std::string::npos;) {
      std::string line = partial.substr(0, end + 2);
      partial.erase(0, end + 2);
      completed = line.starts_with(tag + " ");
      if (!completed) passed += line;
    }
    if (!passed.empty() && !client.write(passed)) failed = true;
    return completed;
  }
};

// `bytes` with MOVE taken out of the capabilities they list.
std::string without_move_capability(std::string bytes) {
  if (bytes.find("CAPABILITY") == std::string::npos) return bytes;
  for (std::size_t at = 0; (at = bytes.find(" MOVE", at)) != std::string::npos;) {
    const char after = at + 5 < bytes.size() ? bytes[at + 5] : ' ';
    if (after == ' ' || after == ']' || after == '\r')
      bytes.erase(at, 5);
    else
      at += 5;
  }
  return bytes;
}

bool is_uid_move(const std::string& line) {
  std::string verb = line.substr(line.find(' ') + 1, 9);
  std::ranges::transform(verb, verb.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return verb == "UID MOVE ";
}

}  // namespace

ImapCommandProxy::ImapCommandProxy(std::uint16_t server_tls_port, const TestCertificates& certificates)
    : server_port_(server_tls_port),
      server_side_(make_server_tls_context(certificates)),
      client_side_(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free),
      thread_([this](std::stop_token stop) { serve(stop); }) {}

ImapCommandProxy::~ImapCommandProxy() {
  thread_.request_stop();
  thread_.join();
  std::list<std::jthread> relays;
  {
    std::lock_guard lock(mutex_);
    relays.swap(relays_);
  }
  // Each is asked to stop and joined outside the mutex, which a relay takes for every command line it
  // reads: one whose client still talks when the relay goes would otherwise wait on the joiner for ever.
  relays.clear();
}

void ImapCommandProxy::set_fault(std::string text, Fault fault, int times_each) {
  std::lock_guard lock(mutex_);
  rule_ = {std::move(text), fault, times_each};
  met_each_.clear();
  met_in_all_ = 0;
  released_ = false;
}

void ImapCommandProxy::set_fault_for(std::string text, Fault fault, std::chrono::milliseconds lasting) {
  std::lock_guard lock(mutex_);
  rule_ = {std::move(text), fault, 0, {}, Clock::now() + lasting};
  met_each_.clear();
  met_in_all_ = 0;
  released_ = false;
}

void ImapCommandProxy::set_fault_once(std::string text, Fault fault) {
  std::lock_guard lock(mutex_);
  rule_ = {std::move(text), fault, 0, {}, {}, 1};
  met_each_.clear();
  met_in_all_ = 0;
  released_ = false;
}

void ImapCommandProxy::note_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  lines_seen_.push_back(line.substr(line.find(' ') + 1));
}

std::vector<std::string> ImapCommandProxy::lines_seen() const {
  std::lock_guard lock(mutex_);
  return lines_seen_;
}

int ImapCommandProxy::lines_holding(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::ranges::count_if(
      lines_seen_, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

int ImapCommandProxy::lines_after_last(std::string_view after, std::string_view verb) const {
  std::lock_guard lock(mutex_);
  const auto last = std::ranges::find_if(lines_seen_.rbegin(), lines_seen_.rend(),
                                         [&](const std::string& line) { return line.starts_with(after); });
  return static_cast<int>(std::count_if(last.base(), lines_seen_.end(),
                                        [&](const std::string& line) { return line.starts_with(verb); }));
}

void ImapCommandProxy::refuse_in_mailbox(std::string mailbox, std::string text) {
  std::lock_guard lock(mutex_);
  rule_ = {std::move(text), Fault::Refuse, 0, std::move(mailbox)};
  met_each_.clear();
}

void ImapCommandProxy::set_refusal(std::string answer) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(answer);
}

void ImapCommandProxy::refuse_first(std::string text, std::string answer, int times) {
  std::lock_guard lock(mutex_);
  first_refusal_ = {std::move(text), std::move(answer), times};
}

std::optional<std::string> ImapCommandProxy::first_refusal(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (first_refusal_.times <= 0 || line.find(first_refusal_.text) == std::string::npos) return std::nullopt;
  --first_refusal_.times;
  ++faults_met_;
  return first_refusal_.answer;
}

void ImapCommandProxy::set_slowness(std::chrono::milliseconds hold) {
  std::lock_guard lock(mutex_);
  slowness_ = hold;
}

std::chrono::milliseconds ImapCommandProxy::slowness() const {
  std::lock_guard lock(mutex_);
  return slowness_;
}

void ImapCommandProxy::set_lateness(std::chrono::milliseconds hold) {
  std::lock_guard lock(mutex_);
  lateness_ = hold;
}

std::chrono::milliseconds ImapCommandProxy::lateness() const {
  std::lock_guard lock(mutex_);
  return lateness_;
}

void ImapCommandProxy::note_passed(const std::string& line) {
  std::lock_guard lock(mutex_);
  ++lines_passed_;
  passed_.push_back({line, faults_met_, Clock::now()});
}

std::optional<ImapCommandProxy::Passed> ImapCommandProxy::first_passed(std::string_view text) const {
  std::lock_guard lock(mutex_);
  const auto first =
      std::ranges::find_if(passed_, [&](const Passed& passed) { return passed.line.contains(text); });
  if (first == passed_.end()) return std::nullopt;
  return *first;
}

std::optional<int> ImapCommandProxy::faults_met_when_passed(std::string_view text) const {
  return first_passed(text).transform([](const Passed& passed) { return passed.faults_met; });
}

std::optional<std::chrono::steady_clock::time_point> ImapCommandProxy::when_passed(
    std::string_view text) const {
  return first_passed(text).transform([](const Passed& passed) { return passed.at; });
}

void ImapCommandProxy::set_down(bool down) {
  std::lock_guard lock(mutex_);
  down_ = down;
  if (down) {
    for (std::jthread& relay : relays_) relay.request_stop();
  }
}

int ImapCommandProxy::add_fault(AddedFault rule) {
  std::lock_guard lock(mutex_);
  added_.push_back({std::move(rule)});
  return static_cast<int>(added_.size()) - 1;
}

int ImapCommandProxy::met(int number) const {
  std::lock_guard lock(mutex_);
  return added_.at(static_cast<std::size_t>(number)).met;
}

void ImapCommandProxy::take_off(int number) {
  std::lock_guard lock(mutex_);
  added_.at(static_cast<std::size_t>(number)).on = false;
}

void ImapCommandProxy::take_off_added() {
  std::lock_guard lock(mutex_);
  for (Added& added : added_) added.on = false;
}

// Called with mutex_ held.
std::optional<ImapCommandProxy::Meeting> ImapCommandProxy::added_fault_for(const std::string& line,
                                                                           const std::string& selected) {
  for (Added& added : added_) {
    const AddedFault& rule = added.rule;
    if (!added.on || line.find(rule.text) == std::string::npos) continue;
    if (!rule.mailbox.empty() && rule.mailbox != selected) continue;
    ++added.met;
    if (rule.times > 0 && added.met >= rule.times) added.on = false;
    ++faults_met_;
    return Meeting{rule.fault, rule.refusal};
  }
  return std::nullopt;
}

ImapCommandProxy::Meeting ImapCommandProxy::fault_for(const std::string& line, const std::string& selected) {
  std::lock_guard lock(mutex_);
  if (auto added = added_fault_for(line, selected)) return std::move(*added);
  if (rule_.fault == Fault::None || line.find(rule_.text) == std::string::npos) return {};
  if (!rule_.mailbox.empty() && rule_.mailbox != selected) return {};
  if (rule_.until && Clock::now() >= *rule_.until) return {};
  if (rule_.times_in_all > 0 && met_in_all_ >= rule_.times_in_all) return {};
  if (rule_.times_each > 0 && ++met_each_[line.substr(line.find(' ') + 1)] > rule_.times_each) return {};
  ++met_in_all_;
  ++faults_met_;
  if (down_after_fault_.exchange(false)) down_ = true;
  return {rule_.fault, refusal_};
}

void ImapCommandProxy::serve(std::stop_token stop) {
  while (true) {
    const int client = listener_.accept(stop);
    if (client < 0) return;
    std::lock_guard lock(mutex_);
    if (down_) {
      ::close(client);
      continue;
    }
    relays_.emplace_back([this, client](std::stop_token relay_stop) { relay(client, relay_stop); });
  }
}

// The client's bytes are passed on a line at a time, so that each command is seen whole before the
// server gets it; the server's pass as they come.
void ImapCommandProxy::relay(int client_fd, const std::stop_token& stop) {
  TlsSide client(client_fd, server_side_.get());
  const int server_fd = connect_loopback(server_port_);
  if (server_fd < 0) return;
  TlsSide server(server_fd, client_side_.get());
  if (!server.connect() || !client.accept()) return;
  std::string pending;
  std::string selected;
  std::optional<AwaitedAnswer> awaited;
  while (const std::optional<bool> from_client = wait_either(client, server, stop)) {
    if (!*from_client) {
      auto bytes = server.read();
      if (!bytes) return;
      if (without_move_) *bytes = without_move_capability(std::move(*bytes));
      if (!awaited) {
        if (!client.write(*bytes)) return;
        continue;
      }
      bool failed = false;
      if (awaited->reached_by(*bytes, client, failed)) {
        ++answers_kept_;
        if (awaited->fault == Fault::PassThenHold) hold(client, stop);
        return;
      }
      if (failed) break;
      continue;
    }
    auto bytes = client.read();
    if (!bytes) break;
    pending += *bytes;
    for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
      const std::string line = pending.substr(0, end + 2);
      pending.erase(0, end + 2);
      if (auto mailbox = mailbox_selected_by(line)) selected = std::move(*mailbox);
      note_line(line);
      if (const auto late = lateness(); late > std::chrono::milliseconds(0)) {
        const std::atomic<bool> never = false;
        if (!wait_for_release(client, never, Clock::now() + late, pending, stop)) return;
      }
      if (auto answer = first_refusal(line)) {
        if (!client.write(line.substr(0, line.find(' ')) + " " + *answer + "\r\n")) return;
        continue;
      }
      if (without_move_ && is_uid_move(line)) {
        if (!client.write(line.substr(0, line.find(' ')) + " BAD Unknown command\r\n")) return;
        continue;
      }
      const Meeting meeting = fault_for(line, selected);
      const Fault fault = meeting.fault;
      if (fault == Fault::Refuse) {
        if (!client.write(line.substr(0, line.find(' ')) + " " + meeting.refusal + "\r\n")) return;
        continue;
      }
      if (fault == Fault::PassThenCut || fault == Fault::PassThenHold) {
        if (!server.write(line)) return;
        note_passed(line);
        awaited = AwaitedAnswer{line.substr(0, line.find(' ')), fault, {}};
        continue;
      }
      if (fault == Fault::HoldUntilReleased || fault == Fault::Slow) {
        const Clock::time_point until =
            fault == Fault::Slow ? Clock::now() + slowness() : Clock::time_point::max();
        if (!wait_for_release(client, released_, until, pending, stop)) return;
      }
      if (fault == Fault::None || fault == Fault::HoldUntilReleased || fault == Fault::Slow) {
        if (!server.write(line)) return;
        note_passed(line);
        if (line.substr(line.find(' ') + 1).starts_with("IDLE")) ++idles_passed_;
        continue;
      }
      if (fault == Fault::Hold) return hold(client, stop);
      if (fault == Fault::Bye) {
        (void)client.write("* BYE Server shutting down\r\n");
        return;
      }
      if (fault == Fault::CutAfterAnswer && server.write(line))
        swallow_answer(server, line.substr(0, line.find(' ')), stop);
      return;
    }
  }
  // A client that ends its session while the server still answers the command whose completion is kept
  // from it (its own limit, on a busy machine) never hears that completion either: once the server sends
  // it, the command was made and its answer kept.
  if (awaited && swallow_answer(server, awaited->tag, stop, awaited->partial)) ++answers_kept_;
}

}  // namespace zx::test
