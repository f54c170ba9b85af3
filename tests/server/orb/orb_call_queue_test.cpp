// The queue of waiting calls: one worker thread runs the tasks in the order
// they came, however many wait; closing answers every queued task before the
// thread is joined, and refuses later ones until the queue is opened again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ORB_CallQueue.h"

namespace {

TEST(CallQueue, OneThreadRunsTheTasksInOrderAndCloseAnswersTheQueuedOnes) {
  ORB_CallQueue queue;
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::vector<int> order;
  std::set<std::thread::id> threads;

  // The first task blocks, as a release waiting for a verification does; a
  // thousand more queue up behind it.
  ASSERT_TRUE(queue.push([&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return released; });
    order.push_back(0);
    threads.insert(std::this_thread::get_id());
  }));
  constexpr int kWaiting = 1000;
  for (int i = 1; i <= kWaiting; ++i) {
    ASSERT_TRUE(queue.push([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
    }));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(order.empty());
    released = true;
  }
  cv.notify_all();
  queue.close();  // runs every queued task, then joins

  ASSERT_EQ(order.size(), static_cast<size_t>(kWaiting + 1));
  for (int i = 0; i <= kWaiting; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

  std::atomic<bool> ran{false};
  EXPECT_FALSE(queue.push([&] { ran = true; })) << "a closed queue takes no task";
  queue.close();  // idempotent
  queue.open();
  EXPECT_TRUE(queue.push([&] { ran = true; }));
  queue.close();
  EXPECT_TRUE(ran.load());
}

}  // namespace
