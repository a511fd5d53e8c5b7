#pragma once
// A plain TCP relay on 127.0.0.1 in front of a test server, counting the connections that pass
// through it: how many in all, how many are open now, and the most that were open at once. The bytes
// (TLS included) pass unchanged, so the client still talks to the real server.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "support/peer_connection.hpp"

namespace zx::test {

class CountingTcpProxy {
 public:
  explicit CountingTcpProxy(std::uint16_t target_port);
  ~CountingTcpProxy();
  CountingTcpProxy(const CountingTcpProxy&) = delete;
  CountingTcpProxy& operator=(const CountingTcpProxy&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  int total() const { return total_; }
  int open() const { return open_; }
  int peak() const { return peak_; }

 private:
  void serve(std::stop_token stop);
  void relay(int client, std::stop_token stop);
  int count_open_with(int client);

  std::uint16_t target_port_;
  LoopbackListener listener_;
  std::atomic<int> total_ = 0;
  std::atomic<int> open_ = 0;
  std::atomic<int> peak_ = 0;
  std::mutex mutex_;
  std::set<int> open_clients_;      // guarded by mutex_
  std::list<std::jthread> relays_;  // guarded by mutex_
  std::jthread thread_;             // released first: no relay is added once the others go
};

}  // namespace zx::test
