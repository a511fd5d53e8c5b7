#pragma once
// Ends an SMTP exchange on time once its stop has been asked for.
//
// The transfer library looks at a stop only between reads, at most once a second while a reply is
// awaited, so a stop would overrun its grace by up to two seconds. This keeps the exchange's sockets
// and, once the grace has passed since the stop, shuts them down, which ends any wait of the library
// at once.
//
// Contract: construct before the exchange and keep alive until it ends; the socket callbacks are
// given to the library (open and close, with `this` as their data). The deadline runs on a thread of
// its own, started only when the stop can be asked for, and ended by the destructor. A socket is shut
// down (never closed) and only while the library holds it open, so no other file is touched.
#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zx::mail {

class SmtpStopDeadline {
 public:
  SmtpStopDeadline(std::stop_token stop, std::chrono::milliseconds grace);
  ~SmtpStopDeadline();
  SmtpStopDeadline(const SmtpStopDeadline&) = delete;
  SmtpStopDeadline& operator=(const SmtpStopDeadline&) = delete;

  static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int close_socket(void* self, curl_socket_t socket);

 private:
  void wait_then_cut(std::stop_token exchange_over, std::stop_token stop, std::chrono::milliseconds grace);
  void cut();

  std::mutex mutex_;
  std::vector<curl_socket_t> open_;  // guarded by mutex_
  std::jthread timer_;
};

}  // namespace zx::mail
