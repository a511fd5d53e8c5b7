#pragma once
// The engine's threads: the command pool, the long-running tasks, work queued per key on those tasks,
// and the one-permit wake-up the outbox sender waits on.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zx::core {

// A wake-up with one stored permit: a notification given while nobody waits is kept and consumed by
// the next wait; several such notifications still make one permit.
class WakeUp {
 public:
  // Any thread. Wakes one waiter, or stores the permit.
  void notify();

  // Waits until notified (consuming the permit, answering true), until `timeout` has passed or `stop`
  // is requested (answering false).
  bool wait_for(std::chrono::milliseconds timeout, std::stop_token stop = {});

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool permit_ = false;  // guarded by mutex_
};

// The pool that runs commands: each posted task runs on one of its threads, never on the poster's.
// A command may block (a native dialog, a server round trip), so the pool grows a thread whenever no
// thread is idle, up to `max_threads`; past that, tasks wait in order. Threads live as long as the pool.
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

// Long-running tasks (an account's synchronisation, the outbox sender, a login wait, a server mirror
// job), each on a thread of its own. The set asks every task to stop and joins it when it is released,
// so a task may hold plain references to the set's owner. Tasks watch their stop_token at every wait.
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

// Work queued under a key, run on threads of a TaskSet with at most `limit` items of one key at once,
// and never two items of the same lane of that key at once; the rest waits, started in posting
// order (an item whose lane is busy lets later items of free lanes pass). A burst of posts thus
// costs at most `limit` threads per key, and the items of one lane run one after the other.
//
// Threads: any thread may post. Items run on threads of the TaskSet given to `post` and receive that
// thread's stop token; a stopped worker starts no further item. Items still waiting when the TaskSet
// shuts down are never run: they are released with the queue. The queue must outlive the TaskSet's
// threads (declare it before the TaskSet, which then is released first).
class KeyedTaskQueue {
 public:
  using Work = std::function<void(std::stop_token)>;

  explicit KeyedTaskQueue(std::size_t limit_per_key) : limit_(limit_per_key == 0 ? 1 : limit_per_key) {}
  KeyedTaskQueue(const KeyedTaskQueue&) = delete;
  KeyedTaskQueue& operator=(const KeyedTaskQueue&) = delete;

  void post(TaskSet& tasks, const std::string& key, const std::string& lane, Work work);

 private:
  struct Item {
    std::string lane;
    Work work;
  };
  struct Key {
    std::deque<Item> waiting;
    std::size_t workers = 0;
    std::set<std::string> busy_lanes;
  };

  void drain(const std::stop_token& stop, const std::string& key);
  static std::optional<Item> take_startable(Key& key);  // with mutex_ held

  const std::size_t limit_;
  std::mutex mutex_;
  std::unordered_map<std::string, Key> keys_;  // guarded by mutex_
};

}  // namespace zx::core
