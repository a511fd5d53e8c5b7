#pragma once
// Work queued under a key, run on threads of a TaskSet with at most `limit` items of one key at once,
// and never two items of the same lane of that key at once; the rest waits, started in posting
// order (an item whose lane is busy lets later items of free lanes pass). A burst of posts thus
// costs at most `limit` threads per key, and the items of one lane run one after the other.
//
// Threads: any thread may post. Items run on threads of the TaskSet given to `post` and receive that
// thread's stop token; a stopped worker starts no further item. Items still waiting when the TaskSet
// shuts down are never run: they are released with the queue. The queue must outlive the TaskSet's
// threads (declare it before the TaskSet, which then is released first).
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "core/task_set.hpp"

namespace zx::core {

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
