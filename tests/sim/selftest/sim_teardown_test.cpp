// A simulated device destroyed while umockdev's thread is inside one of its
// calls: an ioctl of its node, a timer it set, a request a SCSI disk hands its
// target. The destructor waits for the call to end and frees the device only
// then; detaching the node alone would leave the call running on freed
// memory (AddressSanitizer reports it, and the call notes it saw the device
// destroyed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "SimScsiDisk.h"
#include "SimUsbLayout.h"
#include "SimUsbTestbed.h"
#include "SimUsbdevfs.h"

namespace {

using namespace std::chrono_literals;

/* Where a call of umockdev's thread waits while the test destroys the device,
 * and what the call found when it went on. */
class Meeting {
 public:
  /* On umockdev's thread: waits until the device is destroyed, for a second
   * at most (a device that waits for the call is not destroyed before the
   * call ends), and notes whether it was. */
  void waitInside() {
    std::unique_lock<std::mutex> l(m_mutex);
    m_inside = true;
    m_changed.notify_all();
    m_changed.wait_for(l, 1s, [&] { return m_destroyed; });
    m_sawDestroyed = m_destroyed;
    m_left = true;
    m_changed.notify_all();
  }
  /* On the test's thread. */
  bool awaitInside() {
    std::unique_lock<std::mutex> l(m_mutex);
    return m_changed.wait_for(l, 20s, [&] { return m_inside; });
  }
  bool awaitLeft() {
    std::unique_lock<std::mutex> l(m_mutex);
    return m_changed.wait_for(l, 20s, [&] { return m_left; });
  }
  void destroyed() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_destroyed = true;
    m_changed.notify_all();
  }
  bool sawDestroyed() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_sawDestroyed;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_inside = false, m_destroyed = false, m_sawDestroyed = false, m_left = false;
};

/* A USB device whose node's first ioctl (or a timer it sets then) waits at
 * the meeting without the device's lock: umockdev's thread stands inside the
 * call as it does before it has taken the lock (reading the request from the
 * client, or while the destructor holds it), where the lock, freed with the
 * device, cannot keep the device alive. */
class WaitingDevice : public SimUsbdevfs {
 public:
  WaitingDevice(UMockdevTestbed* testbed, Meeting* meeting, bool inTimer)
      : SimUsbdevfs(testbed), m_meeting(meeting), m_inTimer(inTimer) {
    addToTestbed(m_layout.sysfsRecord(), m_layout.sysfsPath(), m_layout.devNode());
  }
  ~WaitingDevice() override { detachNode(); }
  std::string node() const { return m_layout.devNode(); }

 private:
  void onSubmit(Urb*) override {}
  void onOpen() override {
    if (m_inTimer) later(1, [this] { waitUnlocked(); });
    else waitUnlocked();
  }
  void waitUnlocked() {
    m_mutex.unlock();
    m_meeting->waitInside();
    m_mutex.lock();
    ++m_calls;  // the call goes on with the device
  }

  const SimUsbLayout m_layout = SimUsbLayout::fingerprintModule(SimModuleConfig{});
  Meeting* m_meeting;
  bool m_inTimer;
  unsigned m_calls = 0;
};

/* A SCSI target whose reads wait at the meeting. */
class WaitingTarget : public SimScsiTarget {
 public:
  explicit WaitingTarget(Meeting* meeting) : m_meeting(meeting) {}
  SimScsiOutcome write(const SimBytes&, const SimBytes&) override { return {true, {}}; }
  SimScsiOutcome read(const SimBytes&, uint32_t length) override {
    m_meeting->waitInside();
    return {true, SimBytes(length, 0)};
  }

 private:
  Meeting* m_meeting;
};

/* Asks for the capabilities of the USB node `node`, as libusb does when it
 * opens a device. */
void askCapabilities(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  uint32_t capabilities = 0;
  (void)ioctl(fd, USBDEVFS_GET_CAPABILITIES, &capabilities);
  ::close(fd);
}

/* Reads 16 bytes from the SCSI disk behind `node` through SG_IO. */
void readSector(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  uint8_t cdb[6] = {0x08, 0, 0, 0, 1, 0};
  uint8_t data[16] = {};
  uint8_t sense[18] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof cdb;
  io.cmdp = cdb;
  io.dxfer_len = sizeof data;
  io.dxferp = data;
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.timeout = 5000;
  (void)ioctl(fd, SG_IO, &io);
  ::close(fd);
}

/* Starts `client` on a thread of its own, waits until umockdev's thread is
 * inside the call, destroys the device with `destroy`, then lets the call go
 * on and waits until it has: it must not have found the device destroyed. */
template <class Client, class Destroy>
void destroyDuringCall(Meeting& meeting, Client client, Destroy destroy) {
  std::thread host(client);
  const bool inside = meeting.awaitInside();
  destroy();
  meeting.destroyed();
  const bool left = meeting.awaitLeft();
  host.join();
  ASSERT_TRUE(inside) << "the call never reached the device";
  ASSERT_TRUE(left) << "the call did not go on";
  EXPECT_FALSE(meeting.sawDestroyed()) << "the device was destroyed under a call of umockdev's thread";
}

}  // namespace

TEST(SimTeardown, UsbDeviceWaitsForItsIoctlOrTimerBeforeItIsFreed) {
  ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
  for (bool inTimer : {false, true}) {
    SCOPED_TRACE(inTimer ? "a timer of the device" : "an ioctl of its node");
    UMockdevTestbed* testbed = umockdev_testbed_new();
    Meeting meeting;
    auto device = std::make_unique<WaitingDevice>(testbed, &meeting, inTimer);
    ASSERT_TRUE(device->ok()) << device->error();
    const std::string node = device->node();
    destroyDuringCall(meeting, [node] { askCapabilities(node); }, [&] { device.reset(); });
    g_object_unref(testbed);
  }
}

TEST(SimTeardown, ScsiDiskWaitsForTheRequestItsTargetServesBeforeItIsFreed) {
  ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
  UMockdevTestbed* testbed = umockdev_testbed_new();
  Meeting meeting;
  WaitingTarget target(&meeting);
  auto disk = std::make_unique<SimScsiDisk>(testbed, SimScsiDiskLayout{}, &target);
  ASSERT_TRUE(disk->ok()) << disk->error();
  const std::string node = disk->blockNode();
  destroyDuringCall(meeting, [node] { readSector(node); }, [&] { disk.reset(); });
  g_object_unref(testbed);
}
