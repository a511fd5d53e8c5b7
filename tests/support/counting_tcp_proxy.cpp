#include "support/counting_tcp_proxy.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace zx::test {
namespace {

// Copies what `from` has to `to`; false when `from` ended or either side failed.
bool forward(int from, int to) {
  char buffer[16384];
  const ssize_t n = ::read(from, buffer, sizeof buffer);
  if (n <= 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t w = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

}  // namespace

CountingTcpProxy::CountingTcpProxy(std::uint16_t target_port)
    : target_port_(target_port), thread_([this](std::stop_token stop) { serve(stop); }) {}

CountingTcpProxy::~CountingTcpProxy() {
  thread_.request_stop();
  thread_.join();
  std::list<std::jthread> relays;
  {
    std::lock_guard lock(mutex_);
    relays.swap(relays_);
  }
  // Each is asked to stop and joined outside the mutex, which a relay takes as it ends: a relay still
  // open when the proxy goes would otherwise wait on the joiner for ever.
  relays.clear();
}

void CountingTcpProxy::serve(std::stop_token stop) {
  while (true) {
    const int client = listener_.accept(stop);
    if (client < 0) return;
    ++total_;
    ++open_;
    const int now_open = count_open_with(client);
    int peak = peak_;
    while (now_open > peak && !peak_.compare_exchange_weak(peak, now_open)) {
    }
    std::lock_guard lock(mutex_);
    relays_.emplace_back([this, client](std::stop_token relay_stop) { relay(client, relay_stop); });
  }
}

void CountingTcpProxy::relay(int client, std::stop_token stop) {
  const int server = connect_loopback(target_port_);
  if (server >= 0) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool flowing = true;
    while (flowing && !stop.stop_requested()) {
      if (::poll(fds, 2, 50) < 0) break;
      if (fds[0].revents) flowing = forward(client, server);
      if (flowing && fds[1].revents) flowing = forward(server, client);
    }
    ::close(server);
  }
  {
    std::lock_guard lock(mutex_);
    open_clients_.erase(client);
  }
  ::close(client);
  --open_;
}

// A relay sees its client's close only when it is next scheduled, possibly after the client has
// opened its next connection; a client that has already hung up is not counted as open.
int CountingTcpProxy::count_open_with(int client) {
  std::lock_guard lock(mutex_);
  int open = 1;
  for (const int other : open_clients_) {
    pollfd probe{other, POLLRDHUP, 0};
    const bool hung_up = ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLRDHUP | POLLHUP)) != 0;
    if (!hung_up) ++open;
  }
  open_clients_.insert(client);
  return open;
}

}  // namespace zx::test
