/*
 * Connects umockdev's handle-ioctl signal to a device's answer through a shared gate. Each call
 * holds the gate's mutex while it runs, so close() waits for it, and later calls fail with ENODEV.
 */
#include "SimIoctlGate.h"

#include <cerrno>

namespace {

struct Connection {
  std::shared_ptr<SimIoctlGate> gate;
  SimIoctlGate::Answer answer;
};

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  // The lock is held until return, so close() cannot take the mutex while an answer is running.
  SimIoctlGate::Inside inside(*c->gate);
  if (!inside) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  c->answer(client);
  return TRUE;
}

}  // namespace

void SimIoctlGate::close() {
  std::lock_guard<std::mutex> g(m_mutex);
  // Taking the mutex is what waits for a call in progress; every later Inside sees false.
  m_open = false;
}

gulong SimIoctlGate::connect(const std::shared_ptr<SimIoctlGate>& gate, UMockdevIoctlBase* handler, Answer answer) {
  // GLib frees the connection once the signal is disconnected and no call is
  // still running through it.
  return g_signal_connect_data(
      handler, "handle-ioctl", G_CALLBACK(&onIoctl), new Connection{gate, std::move(answer)},
      [](gpointer data, GClosure*) { delete static_cast<Connection*>(data); }, static_cast<GConnectFlags>(0));
}
