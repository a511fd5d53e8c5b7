/*
 * Runs tasks on threads of their own and joins them at shutdown or, once finished, at a later
 * spawn. A wrapper around the task swallows its exceptions, then sets a done flag under the mutex.
 * Spawn reads those flags to reap ended threads, while shutdown takes over the whole list and
 * waits.
 */
#include "core/task_set.hpp"

namespace zx::core {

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
  // Done without the lock: an ending thread needs mutex_ to set its flag, so joining with it held
  // would deadlock.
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

}  // namespace zx::core
