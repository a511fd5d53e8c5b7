#pragma once
// Long-running tasks (an account's synchronisation, the outbox sender, a login wait, a server mirror
// job), each on a thread of its own. The set asks every task to stop and joins it when it is released,
// so a task may hold plain references to the set's owner. Tasks watch their stop_token at every wait.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zx::core {

class TaskSet {
 public:
  TaskSet() = default;
  ~TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Starts `task` on a new thread and answers the source of its stop token, through which the
  // caller may stop it early. An exception leaving the task is dropped. Once the set is shutting
  // down the task is not started and the answered source is already stopped.
  std::stop_source spawn(std::function<void(std::stop_token)> task);

  // Asks every running task to stop and joins them all; later spawns start nothing.
  void shutdown();

 private:
  struct Running {
    std::jthread thread;
    std::shared_ptr<bool> done;  // written by the task's thread under mutex_
  };
  void reap_finished();  // with mutex_ held

  std::mutex mutex_;
  std::list<Running> running_;  // guarded by mutex_
  bool stopping_ = false;       // guarded by mutex_
};

}  // namespace zx::core
