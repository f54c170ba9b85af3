/*
 * ORB_CallQueue: runs the method calls that must wait until a running
 * enrolment or verification has ended (release of the claim, deletions,
 * renaming) on one worker thread, one after the other in the order they
 * came, so the main loop goes on answering meanwhile and the number of
 * threads stays fixed however many such calls wait.
 *
 * The worker thread starts with the first task. close() stops taking tasks,
 * lets the worker run every task already queued (each replies to its caller)
 * and joins it; open() takes tasks again. Any thread may push; open() and
 * close() belong to one thread (the main loop's).
 */
#ifndef ORB_CALLQUEUE_H
#define ORB_CALLQUEUE_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class ORB_CallQueue {
 public:
  ORB_CallQueue() = default;
  ~ORB_CallQueue() { close(); }
  ORB_CallQueue(const ORB_CallQueue&) = delete;
  ORB_CallQueue& operator=(const ORB_CallQueue&) = delete;

  /* Queues `task`; false (and `task` not kept) once closed or when the
   * worker thread cannot be started. */
  bool push(std::function<void()> task);
  /* Runs what is queued, then ends and joins the worker. Idempotent. */
  void close();
  /* Takes tasks again after close(). */
  void open();

 private:
  void run();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;  // under m_mutex
  bool m_closed = false;                      // under m_mutex
  std::thread m_worker;
};

#endif
