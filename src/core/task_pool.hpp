#pragma once
// The pool that runs commands: each posted task runs on one of its threads, never on the poster's.
// A command may block (a native dialog, a server round trip), so the pool grows a thread whenever no
// thread is idle, up to `max_threads`; past that, tasks wait in order. Threads live as long as the pool.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zx::core {

class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads = 64);
  // Takes no new work, lets the queued and running tasks finish, joins every thread.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`. A task must not throw; one that does is dropped with its exception. False once the
  // pool is shutting down (the task is not run).
  bool post(std::function<void()> task);

 private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  std::size_t idle_ = 0;                     // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::vector<std::thread> threads_;         // guarded by mutex_
};

}  // namespace zx::core
