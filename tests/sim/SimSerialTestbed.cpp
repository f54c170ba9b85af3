/*
 * Each port becomes a text description of two umockdev devices, a parent bound to the driver and a
 * tty child, added to the testbed. A serial8250 port also gets an ioctl handler object whose
 * signal is routed through the shared gate to answer, which fills a serial_struct for TIOCGSERIAL.
 * The destructor first closes the gate, then detaches and frees every handler, and drops the
 * testbed reference last.
 */
#include "SimSerialTestbed.h"

#include <errno.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>

SimSerialTestbed::SimSerialTestbed() : m_testbed(umockdev_testbed_new()) {}

// Taking a reference here balances the g_object_unref in the destructor, so a shared testbed
// outlives this object only through its other owners.
SimSerialTestbed::SimSerialTestbed(UMockdevTestbed* shared)
    : m_testbed(static_cast<UMockdevTestbed*>(g_object_ref(shared))) {}

SimSerialTestbed::~SimSerialTestbed() {
  // First the gate: a request under way ends here, and none comes in after.
  m_gate->close();
  for (Port8250* p : m_8250) {
    umockdev_testbed_detach_ioctl(m_testbed, p->node.c_str(), nullptr);
    g_signal_handler_disconnect(p->handler, p->connection);
    g_object_unref(p->handler);
    delete p;
  }
  g_object_unref(m_testbed);
}

bool SimSerialTestbed::available() {
  const char* preload = std::getenv("LD_PRELOAD");
  // Running under umockdev-wrapper is detected by the preload library's name in LD_PRELOAD.
  return preload && std::strstr(preload, "libumockdev-preload");
}

bool SimSerialTestbed::addPort(const std::string& name, const std::string& driver, int uartType) {
  // The counter is static, so ports from every instance in the process get distinct parents and
  // minors even on one shared testbed. Example: index 0 gives minor 64 and USB parent 9-1; index 1
  // gives minor 65 and 9-2.
  static int next = 0;
  const int index = next++;
  const bool is8250 = driver == "serial8250";
  // 8250 ports hang off the platform device of their driver, others off a
  // USB interface on a bus of their own; what discovery reads is the name of
  // the driver link.
  const std::string parent = is8250 ? "/devices/platform/serial8250." + std::to_string(index)
                                    : "/devices/pci0000:00/0000:00:14.0/usb9/9-" + std::to_string(index + 1) +
                                          "/9-" + std::to_string(index + 1) + ":1.0/" + name;
  const std::string major = is8250 ? "4" : "188";
  const std::string minor = std::to_string(64 + index);
  const std::string text = "P: " + parent + "\nE: SUBSYSTEM=" + (is8250 ? "platform" : "usb-serial") +
                           "\nE: DRIVER=" + driver + "\nL: driver=../../../../../bus/platform/drivers/" +
                           driver + "\n\nP: " + parent + "/tty/" + name + "\nN: " + name +
                           "\nL: device=../../../" + parent.substr(parent.rfind('/') + 1) +
                           "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name + "\nE: MAJOR=" + major +
                           "\nE: MINOR=" + minor + "\nA: dev=" + major + ":" + minor + "\\n\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(m_testbed, text.c_str(), &error)) {
    m_error = error ? error->message : "the testbed refused the port";
    if (error) g_error_free(error);
    return false;
  }
  // Other drivers stop here: umockdev backs their node with a pty, whose master masterFd returns.
  if (!is8250) return true;

  auto* port = new Port8250{"/dev/" + name, umockdev_ioctl_base_new(), uartType};
  // The gate connection must exist before the handler is attached, so no request reaches the
  // handler unrouted.
  port->connection =
      SimIoctlGate::connect(m_gate, port->handler, [this, port](UMockdevIoctlClient* client) { answer(*port, client); });
  if (!umockdev_testbed_attach_ioctl(m_testbed, port->node.c_str(), port->handler, &error)) {
    m_error = error ? error->message : "cannot attach the ioctl handler";
    if (error) g_error_free(error);
    // On failure the handler is undone in reverse order: the signal is disconnected, then the
    // object is unreferenced.
    g_signal_handler_disconnect(port->handler, port->connection);
    g_object_unref(port->handler);
    delete port;
    return false;
  }
  m_8250.push_back(port);
  return true;
}

int SimSerialTestbed::masterFd(const std::string& name) const {
  for (const Port8250* p : m_8250)
    if (p->node == "/dev/" + name) return -1;
  return umockdev_testbed_get_dev_fd(m_testbed, ("/dev/" + name).c_str());
}

void SimSerialTestbed::answer(const Port8250& port, UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  if (request != TIOCGSERIAL) {
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return;
  }
  // The counter goes up before the argument is resolved, so requests that end in EFAULT are
  // counted too.
  ++m_serialInfoRequests;
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  // The caller's pointer argument is resolved into a buffer of sizeof(serial_struct); if it cannot
  // be resolved, the request fails with EFAULT.
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(struct serial_struct), nullptr);
  if (data == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  struct serial_struct info;
  // The struct is zeroed so every field not set below reads as 0.
  std::memset(&info, 0, sizeof info);
  info.type = port.uartType;
  info.line = 0;
  info.baud_base = 115200;
  std::memcpy(data->data, &info, sizeof info);
  umockdev_ioctl_data_unref(data);
  umockdev_ioctl_client_complete(client, 0, 0);
}
