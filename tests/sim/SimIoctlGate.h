/*
 * The way in from umockdev's thread to a simulated device. umockdev calls the
 * "handle-ioctl" handlers of a node, and runs the timers set on its context,
 * on a thread of its own. Detaching the handler from the node and
 * disconnecting its signal keep new calls away, but they do not wait for a
 * call that thread has already begun: a device freed then would be used
 * after it is gone (its lock included, so the lock cannot guard this).
 *
 * So every call from umockdev's thread enters through the device's gate and
 * holds it to the end: Inside says whether the device is still there. The
 * device's destructor closes the gate before anything else: close() waits for
 * a call that holds it, and every call after it finds the device gone and
 * touches nothing of it (an ioctl then fails with ENODEV). The gate is shared
 * with the signal connections and timers that lead to it, so it lives as long
 * as any of them can still run.
 *
 * Lock order: the gate before the device's own lock. Whoever closes the gate
 * must hold no lock that a call from umockdev's thread takes.
 */
#ifndef KO_SIM_IOCTLGATE_H
#define KO_SIM_IOCTLGATE_H

#include <umockdev.h>

#include <functional>
#include <memory>
#include <mutex>

class SimIoctlGate {
 public:
  SimIoctlGate() = default;
  SimIoctlGate(const SimIoctlGate&) = delete;
  SimIoctlGate& operator=(const SimIoctlGate&) = delete;

  /* A call inside the gate: holds it while it lives; true while the device is
   * there. */
  class Inside {
   public:
    explicit Inside(SimIoctlGate& gate) : m_hold(gate.m_mutex), m_open(gate.m_open) {}
    explicit operator bool() const { return m_open; }

   private:
    std::unique_lock<std::mutex> m_hold;
    bool m_open;
  };

  /* Waits for the call inside, if any; every later call finds the device
   * gone. Closing twice is harmless. */
  void close();

  /* Answers the ioctls that reach `handler` with `answer`, which completes
   * the client, as long as `gate` is open; once it is closed they fail with
   * ENODEV. The connection keeps the gate. Returns the signal's handler id. */
  using Answer = std::function<void(UMockdevIoctlClient* client)>;
  static gulong connect(const std::shared_ptr<SimIoctlGate>& gate, UMockdevIoctlBase* handler, Answer answer);

 private:
  std::mutex m_mutex;
  bool m_open = true;
};

#endif
