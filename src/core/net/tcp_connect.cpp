#include "core/net/tcp_connect.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/net/fd_wait.hpp"

namespace zx::core {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const {
    if (list) freeaddrinfo(list);
  }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Shared between the waiting caller and the resolver thread, which may outlive the caller's wait.
struct Lookup {
  std::mutex mutex;
  std::condition_variable_any done_changed;
  bool done = false;   // guarded by mutex
  int status = 0;      // guarded by mutex
  AddrList addresses;  // guarded by mutex
};

addrinfo lookup_hints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}

std::expected<AddrList, NetError> answer_of(int status, AddrList addresses) {
  if (status != 0) {
    return std::unexpected(
        NetError::failed(std::string("failed to lookup address information: ") + gai_strerror(status)));
  }
  return addresses;
}

std::expected<AddrList, NetError> resolve(const std::string& host, std::uint16_t port, Deadline deadline,
                                          const StopWake& wake) {
  const std::string service = std::to_string(port);
  // Address literals need no resolver and no thread.
  const addrinfo numeric = lookup_hints(AI_NUMERICHOST | AI_NUMERICSERV);
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &numeric, &list) == 0) return AddrList(list);

  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, service] {
    // No AI_ADDRCONFIG: on a host with loopback alone it would hide "localhost"; unusable
    // addresses fail their connection and the next one is tried.
    const addrinfo hints = lookup_hints(AI_NUMERICSERV);
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    std::lock_guard lock(lookup->mutex);
    lookup->status = status;
    lookup->addresses.reset(found);
    lookup->done = true;
    lookup->done_changed.notify_all();
  }).detach();

  std::unique_lock lock(lookup->mutex);
  // Short slices: the stop is seen through the wake descriptor's state, not through a token here.
  while (!lookup->done) {
    if (wake.stop_requested()) return std::unexpected(NetError::stopped());
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(NetError::timed_out());
    lookup->done_changed.wait_until(lock, std::min(deadline, deadline_after(std::chrono::milliseconds(50))));
  }
  return answer_of(lookup->status, std::move(lookup->addresses));
}

// One address: a non-blocking connect awaited with poll.
std::expected<int, NetError> connect_one(const addrinfo& address, Deadline deadline, const StopWake& wake) {
  const int fd =
      socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return std::unexpected(NetError::from_errno(errno));
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    const int error = errno;
    close(fd);
    return std::unexpected(NetError::from_errno(error));
  }
  if (auto ready = wait_for_fd(fd, POLLOUT, deadline, wake); !ready) {
    close(fd);
    return std::unexpected(ready.error());
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) return fd;
  close(fd);
  return std::unexpected(NetError::from_errno(error));
}

}  // namespace

std::expected<int, NetError> tcp_connect(const std::string& host, std::uint16_t port, Deadline deadline,
                                         const StopWake& wake) {
  auto addresses = resolve(host, port, deadline, wake);
  if (!addresses) return std::unexpected(addresses.error());
  NetError last = NetError::failed("could not resolve to any address");
  for (const addrinfo* address = addresses->get(); address; address = address->ai_next) {
    auto fd = connect_one(*address, deadline, wake);
    if (fd) return fd;
    // The deadline and the stop cover the whole step, not one address.
    if (fd.error().kind != NetError::Kind::Failed) return fd;
    last = fd.error();
  }
  return std::unexpected(last);
}

}  // namespace zx::core
