#include "mail/outbox/smtp_stop_deadline.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>

namespace zx::mail {

SmtpStopDeadline::SmtpStopDeadline(std::stop_token stop, std::chrono::milliseconds grace) {
  if (!stop.stop_possible()) return;
  timer_ = std::jthread([this, stop = std::move(stop), grace](std::stop_token exchange_over) {
    wait_then_cut(std::move(exchange_over), stop, grace);
  });
}

SmtpStopDeadline::~SmtpStopDeadline() {
  if (timer_.joinable()) {
    timer_.request_stop();
    timer_.join();
  }
}

void SmtpStopDeadline::wait_then_cut(std::stop_token exchange_over, std::stop_token stop,
                                     std::chrono::milliseconds grace) {
  std::mutex mutex;
  std::condition_variable_any wake;
  // Registered before the lock is taken and released after it, as it takes the lock itself: when the
  // stop is already asked for it runs here at once, and a run on the stopping thread may still be
  // waiting for the lock when this ends.
  const std::stop_callback on_stop(stop, [&] {
    const std::lock_guard hold(mutex);
    wake.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!wake.wait(lock, exchange_over, [&] { return stop.stop_requested(); })) return;
  (void)wake.wait_for(lock, exchange_over, grace, [] { return false; });
  if (!exchange_over.stop_requested()) cut();
}

void SmtpStopDeadline::cut() {
  const std::lock_guard hold(mutex_);
  for (curl_socket_t socket : open_) (void)::shutdown(socket, SHUT_RDWR);
}

curl_socket_t SmtpStopDeadline::open_socket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* deadline = static_cast<SmtpStopDeadline*>(self);
  const std::lock_guard hold(deadline->mutex_);
  const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD) deadline->open_.push_back(socket);
  return socket;
}

int SmtpStopDeadline::close_socket(void* self, curl_socket_t socket) {
  auto* deadline = static_cast<SmtpStopDeadline*>(self);
  const std::lock_guard hold(deadline->mutex_);
  std::erase(deadline->open_, socket);
  return ::close(socket);
}

}  // namespace zx::mail
