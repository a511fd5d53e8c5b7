#include "core/tasks.hpp"

namespace zx::core {

void WakeUp::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  changed_.notify_one();
}

bool WakeUp::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const bool woken = changed_.wait_for(lock, stop, timeout, [this] { return permit_; });
  if (woken) permit_ = false;
  return woken;
}

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

bool TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
  return true;
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    // Woken by post() or by shutdown; the queue is drained before a thread leaves.
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The dispatcher answers its own failures; a stray exception must not end the process.
    }
    task = nullptr;
    lock.lock();
  }
}

TaskSet::~TaskSet() {
  shutdown();
}

std::stop_source TaskSet::spawn(std::function<void(std::stop_token)> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    std::stop_source stopped;
    stopped.request_stop();
    return stopped;
  }
  reap_finished();
  auto done = std::make_shared<bool>(false);
  running_.push_back(Running{std::jthread([this, done, task = std::move(task)](std::stop_token stop) {
                               try {
                                 task(stop);
                               } catch (...) {
                                 // A task reports through events and the store, never by throwing.
                               }
                               std::lock_guard finished(mutex_);
                               *done = true;
                             }),
                             done});
  return running_.back().thread.get_stop_source();
}

void TaskSet::shutdown() {
  std::list<Running> running;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    running.swap(running_);
  }
  for (auto& r : running) r.thread.request_stop();
  for (auto& r : running) r.thread.join();
}

void TaskSet::reap_finished() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (*it->done) {
      // The thread has left the task; joining only waits for its last instructions.
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

void KeyedTaskQueue::post(TaskSet& tasks, const std::string& key, const std::string& lane, Work work) {
  bool start_worker = false;
  {
    std::lock_guard lock(mutex_);
    Key& entry = keys_[key];
    entry.waiting.push_back(Item{lane, std::move(work)});
    if (entry.workers < limit_) {
      ++entry.workers;
      start_worker = true;
    }
  }
  // A worker that the shutting-down set refuses leaves its count taken: nothing starts any more.
  if (start_worker) tasks.spawn([this, key](std::stop_token stop) { drain(stop, key); });
}

std::optional<KeyedTaskQueue::Item> KeyedTaskQueue::take_startable(Key& key) {
  for (auto it = key.waiting.begin(); it != key.waiting.end(); ++it) {
    if (key.busy_lanes.contains(it->lane)) continue;
    Item item = std::move(*it);
    key.waiting.erase(it);
    key.busy_lanes.insert(item.lane);
    return item;
  }
  return std::nullopt;
}

void KeyedTaskQueue::drain(const std::stop_token& stop, const std::string& key) {
  while (true) {
    std::optional<Item> item;
    {
      std::lock_guard lock(mutex_);
      Key& entry = keys_[key];
      if (!stop.stop_requested()) item = take_startable(entry);
      if (!item) {
        // An item left waiting has a busy lane, whose worker takes it when that lane is free.
        --entry.workers;
        if (entry.workers == 0 && entry.waiting.empty()) keys_.erase(key);
        return;
      }
    }
    try {
      item->work(stop);
    } catch (...) {
      // Work reports through its own channels; the lane must be freed whatever happened.
    }
    std::lock_guard lock(mutex_);
    keys_[key].busy_lanes.erase(item->lane);
  }
}

}  // namespace zx::core
