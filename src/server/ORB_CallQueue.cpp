/*
 * Queues closures under one mutex for a worker started by the first push; the worker runs them in
 * arrival order with the lock released, so push never waits for a running task.
 */
#include "ORB_CallQueue.h"

#include <system_error>
#include <utility>

bool ORB_CallQueue::push(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed) return false;
  // After close() has joined the worker it is no longer joinable, so the first push after open()
  // starts a fresh thread.
  if (!m_worker.joinable()) {
    try {
      m_worker = std::thread(&ORB_CallQueue::run, this);
    } catch (const std::system_error&) {
      return false;
    }
  }
  m_tasks.push_back(std::move(task));
  m_wake.notify_one();
  return true;
}

void ORB_CallQueue::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_closed || !m_tasks.empty(); });
    if (m_tasks.empty()) return;  // closed and nothing left
    std::function<void()> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before the next one starts
    lock.lock();
  }
}

void ORB_CallQueue::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_wake.notify_one();
  }
  if (m_worker.joinable()) m_worker.join();
}

void ORB_CallQueue::open() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = false;
}
