#include "core/keyed_task_queue.hpp"

namespace zx::core {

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
