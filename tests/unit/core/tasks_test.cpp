// The bounded queue of the mirror jobs: how many items of a key run at once, the order of a lane, and
// what a shutdown leaves.
#include "core/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zx::core {
namespace {

using namespace std::chrono_literals;

// Items that block until released, recording their start order and the most that ran at once.
class Gate {
 public:
  KeyedTaskQueue::Work item(std::string name) {
    return [this, name = std::move(name)](std::stop_token stop) {
      {
        std::unique_lock lock(mutex_);
        started_.push_back(name);
        max_running_ = std::max(max_running_, ++running_);
        changed_.notify_all();
        changed_.wait_for(lock, stop, 10s, [&] { return open_; });
        --running_;
        changed_.notify_all();
      }
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (at most 10 s) until `count` items have started; answers the start order.
  std::vector<std::string> started(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return started_.size() >= count; });
    return started_;
  }
  bool all_done(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return started_.size() == count && running_ == 0; });
  }
  int max_running() {
    std::lock_guard lock(mutex_);
    return max_running_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::string> started_;  // guarded by mutex_
  int running_ = 0;                   // guarded by mutex_
  int max_running_ = 0;               // guarded by mutex_
  bool open_ = false;                 // guarded by mutex_
};

TEST(KeyedTaskQueue, RunsAtMostTheLimitPerKeyAndTheRestLater) {
  Gate gate;
  KeyedTaskQueue queue(2);
  TaskSet tasks;
  for (int i = 0; i < 50; ++i)
    queue.post(tasks, "acc-1", "folder-" + std::to_string(i), gate.item(std::to_string(i)));
  // Another key has places of its own.
  queue.post(tasks, "acc-2", "folder-0", gate.item("other"));
  EXPECT_EQ(gate.started(3).size(), 3u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.started(3).size(), 3u) << "a third item of acc-1 started while two ran";
  gate.open();
  EXPECT_TRUE(gate.all_done(51));
  EXPECT_EQ(gate.max_running(), 3);
  const auto order = gate.started(51);
  std::vector<std::string> first_key;
  for (const auto& name : order)
    if (name != "other") first_key.push_back(name);
  ASSERT_EQ(first_key.size(), 50u);
  // The two first posted held the places; every item ran once. Once the gate opens, a worker can be
  // put aside between taking an item and recording its start, so later starts are not compared.
  EXPECT_EQ(std::set<std::string>(first_key.begin(), first_key.begin() + 2),
            (std::set<std::string>{"0", "1"}));
  std::set<int> ran;
  for (const auto& name : first_key) ran.insert(std::stoi(name));
  EXPECT_EQ(ran.size(), 50u);
  EXPECT_EQ(*ran.begin(), 0);
  EXPECT_EQ(*ran.rbegin(), 49);
}

TEST(KeyedTaskQueue, ItemsOfOneLaneRunOneAfterTheOtherInPostingOrder) {
  Gate gate;
  KeyedTaskQueue queue(3);
  TaskSet tasks;
  for (const char* name : {"a1", "a2", "b1", "a3"}) {
    queue.post(tasks, "acc", std::string(1, name[0]), gate.item(name));
  }
  // a1 and b1 run; a2 waits for a1's lane, and lets b1 pass. The two workers may record their starts
  // in either order, so only which items started is compared.
  const auto started = gate.started(2);
  EXPECT_EQ(std::set<std::string>(started.begin(), started.end()), (std::set<std::string>{"a1", "b1"}));
  gate.open();
  EXPECT_TRUE(gate.all_done(4));
  const auto order = gate.started(4);
  std::vector<std::string> lane_a;
  for (const auto& name : order)
    if (name[0] == 'a') lane_a.push_back(name);
  EXPECT_EQ(lane_a, (std::vector<std::string>{"a1", "a2", "a3"}));
}

TEST(KeyedTaskQueue, AShutdownStopsTheRunningItemsAndStartsNoOther) {
  Gate gate;
  KeyedTaskQueue queue(1);
  std::atomic<int> after_shutdown = 0;
  {
    TaskSet tasks;
    queue.post(tasks, "acc", "f", gate.item("running"));
    queue.post(tasks, "acc", "f", gate.item("waiting"));
    ASSERT_EQ(gate.started(1).size(), 1u);
    const auto before = std::chrono::steady_clock::now();
    tasks.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    queue.post(tasks, "acc", "g", [&](std::stop_token) { ++after_shutdown; });
  }
  EXPECT_EQ(gate.started(1), std::vector<std::string>{"running"});
  EXPECT_EQ(after_shutdown, 0);
}

}  // namespace
}  // namespace zx::core
