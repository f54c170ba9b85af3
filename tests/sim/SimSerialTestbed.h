/*
 * Serial ports on an umockdev testbed, for discovery through /sys/class/tty.
 *
 * addPort makes a tty class device (N: name) under a parent device bound to
 * `driver`, with the `device` and `driver` links that umockdev does not make
 * itself. Its node is a pseudo-terminal whose master end masterFd() gives, so
 * a SimSerialPort can serve a device on it. A "serial8250" port is answered by
 * an ioctl handler instead: TIOCGSERIAL reports `uartType` (0 is a port with
 * no UART behind it), every other request fails with ENOTTY. Ports of other
 * drivers answer TIOCGSERIAL with ENOTTY, as umockdev's ttys do.
 *
 * The process must run under umockdev-wrapper. Keep the testbed alive as long
 * as anything uses its ports. The ports can share one umockdev testbed with
 * other simulated devices (a SimUsbTestbed's): the parents of the ports sit
 * on USB bus 9, apart from the devices those place on the other buses. The
 * ioctl handler runs on umockdev's thread, through the testbed's gate
 * (SimIoctlGate): the destructor waits for a request under way before the
 * ports go.
 */
#ifndef KO_SIM_SERIALTESTBED_H
#define KO_SIM_SERIALTESTBED_H

#include <umockdev.h>

#include <memory>
#include <string>
#include <vector>

#include "SimIoctlGate.h"

class SimSerialTestbed {
 public:
  SimSerialTestbed();
  /* Adds the ports to `shared` (referenced, not copied) instead of a testbed
   * of its own. */
  explicit SimSerialTestbed(UMockdevTestbed* shared);
  ~SimSerialTestbed();
  SimSerialTestbed(const SimSerialTestbed&) = delete;
  SimSerialTestbed& operator=(const SimSerialTestbed&) = delete;

  /* False outside umockdev-wrapper. */
  static bool available();

  /* A port /dev/<name>; false with a message in error() on failure. */
  bool addPort(const std::string& name, const std::string& driver, int uartType = 4);
  /* The pty master of a port that is no serial8250 port; -1 otherwise. */
  int masterFd(const std::string& name) const;
  /* How often TIOCGSERIAL was asked, over all serial8250 ports. */
  int serialInfoRequests() const { return m_serialInfoRequests; }

  const std::string& error() const { return m_error; }
  UMockdevTestbed* testbed() const { return m_testbed; }

 private:
  struct Port8250 {
    std::string node;
    UMockdevIoctlBase* handler;
    int uartType;
    gulong connection = 0;  // the handler's "handle-ioctl" signal
  };

  void answer(const Port8250& port, UMockdevIoctlClient* client);

  UMockdevTestbed* m_testbed;
  std::shared_ptr<SimIoctlGate> m_gate = std::make_shared<SimIoctlGate>();
  std::vector<Port8250*> m_8250;
  std::string m_error;
  int m_serialInfoRequests = 0;
};

#endif
