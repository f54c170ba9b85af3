// The HID transport against simulated HID devices on an emulated USB bus:
// enumeration by filter, connect, the claim retry while the kernel's HID
// driver holds the interface, time-outs, disconnect and the shared lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CommUtil_Mutex.h"
#include "DeviceIo.h"
#include "DeviceIo_Transports.h"
#include "Hid.h"
#include "SimHidDevice.h"
#include "SimUsbTestbed.h"
#include "USBWBF_VendorId.h"

namespace {

// Short name for the vendor ID that the HID device types match on.
constexpr uint16_t M = USBWBF_MAKER_VENDOR_ID;

// A timeout of 0 leaves timeoutValid clear. The tests use mode 1 to write only, mode 2 to read
// only and mode 0 to write and then read.
_deviceContext context(uint32_t mode, uint64_t timeoutMs = 0) {
  _deviceContext c{};
  c.mode = mode;
  if (timeoutMs) {
    c.timeoutValid = 1;
    c.timeout = timeoutMs;
  }
  return c;
}

/* A 64-byte report that carries a one-message request of `n` bytes. */
SimBytes requestReport(size_t n) {
  // Four fixed bytes, 0xC0, 0x00 and the length n, then the payload 1, 2, ..., n, zero-padded to
  // 64 bytes; for n = 3 the device receives the message {1, 2, 3}.
  SimBytes r = {'K', 'R', 'V', 'N', 0xC0, 0x00, static_cast<uint8_t>(n)};
  for (size_t i = 0; i < n; ++i) r.push_back(static_cast<uint8_t>(i + 1));
  r.resize(64, 0);
  return r;
}

/* Echoes every message back. */
std::optional<SimBytes> echo(const SimBytes& m) { return m; }

// Each test builds its simulated devices on a fresh emulated bus; handles opened through connect()
// are tracked so the fixture can close them.
class Hid : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper"; }
  void TearDown() override {
    // Closes handles still open before destroying the simulated devices they refer to.
    for (void* h : m_open) Hid_DisConnect_Ex(h, nullptr);
    m_open.clear();
    m_devices.clear();
  }

  // Interface class 3 is the USB HID class; passing another value, such as 0xFF, gives a device
  // that matches on vendor and product but has no HID interface.
  SimHidDevice* add(uint16_t vid, uint16_t pid, uint8_t address, SimHidDevice::Handler h = echo,
                    uint8_t interfaceClass = 3) {
    SimUsbLayout l = SimHidDevice::hidLayout(vid, pid, 1, address);
    l.interfaces[0].interfaceClass = interfaceClass;
    m_devices.push_back(std::make_unique<SimHidDevice>(m_bed.testbed(), l, SimHidReportFormat{}, std::move(h)));
    EXPECT_TRUE(m_devices.back()->ok()) << m_devices.back()->error();
    return m_devices.back().get();
  }
  // A successful handle is kept for TearDown, so a failing test does not leave it open.
  void* connect(const std::string& path) {
    void* h = nullptr;
    EXPECT_EQ(Hid_Connect_Ex(path.c_str(), nullptr, &h), DEVIO_OK) << path;
    if (h) m_open.push_back(h);
    return h;
  }
  // Removes the handle from the tracked list first, so TearDown never closes it a second time.
  void disconnect(void* h) {
    m_open.erase(std::find(m_open.begin(), m_open.end(), h));
    EXPECT_EQ(Hid_DisConnect_Ex(h, nullptr), DEVIO_OK);
  }
  // Reads the NUL-separated list that Enum writes, stopping at the reported count or length, and
  // sorts it so the comparison does not depend on bus order.
  static std::vector<std::string> enumerate(uint32_t code) {
    const _DEV_FUNCLIST* list = DeviceIo_Inner_HidFuncList(static_cast<_DEV_DEVTYPE>(code));
    EXPECT_NE(list, nullptr) << code;
    if (!list) return {};
    char buffer[4096] = {};
    uint32_t length = sizeof buffer, count = 0;
    EXPECT_EQ(list->Enum(nullptr, buffer, &length, &count), DEVIO_OK);
    std::vector<std::string> paths;
    for (uint32_t at = 0, i = 0; i < count && at < length; ++i) {
      paths.emplace_back(buffer + at);
      at += static_cast<uint32_t>(paths.back().size()) + 1;
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  SimUsbTestbed m_bed;
  std::vector<std::unique_ptr<SimHidDevice>> m_devices;
  std::vector<void*> m_open;
};

}  // namespace

TEST_F(Hid, TypesFindTheirDevicesByFilterPairs) {
  // The simulated device's bus address appears in its path: address 2 gives "0001:0002:00".
  add(M, 0x00D9, 2);             // listed under 12 and 26
  add(M, 0x0F22, 3);             // listed under 46 and 90
  add(M, 0x100C, 4);             // 21's second pair
  add(M, 0x0F38, 5);             // one of 42's pairs
  add(M, 0x0102, 6, echo, 0xFF);  // type 5's pair, but no HID interface
  add(0x1234, 0x0101, 7);        // type 6's product under another vendor
  struct Case {
    uint32_t code;
    std::vector<std::string> paths;
  } cases[] = {
      {12, {"0001:0002:00"}}, {26, {"0001:0002:00"}}, {46, {"0001:0003:00"}}, {90, {"0001:0003:00"}},
      {21, {"0001:0004:00"}}, {42, {"0001:0005:00"}}, {5, {}},               {6, {}},
      {112, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(enumerate(c.code), c.paths) << "type " << c.code;
  // Code 30 belongs to the USBWBF transport, so the HID lookup has no list for it.
  EXPECT_EQ(DeviceIo_Inner_HidFuncList(static_cast<_DEV_DEVTYPE>(30)), nullptr);
}

TEST_F(Hid, ConnectRefusesBadPathsAndUnknownDevices) {
  add(M, 0x0102, 2);
  void* h = nullptr;
  EXPECT_EQ(Hid_Connect_Ex(nullptr, nullptr, &h), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(Hid_Connect_Ex("", nullptr, &h), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(Hid_Connect_Ex("0001:0002:00", nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
  // A well-formed path with no device at that address is refused, and the handle stays null.
  EXPECT_EQ(Hid_Connect_Ex("0001:0009:00", nullptr, &h), DEVIO_ERR_UNKOWN);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Hid_DisConnect_Ex(nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(Hid_SendCmd_Ex(nullptr, nullptr, nullptr, 0, nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
}

// The device starts with the kernel's HID driver bound to its interface.
TEST_F(Hid, FirstExchangeClaimsPastTheKernelDriverAndDisconnectGivesItBack) {
  SimHidDevice* dev = add(M, 0x0F05, 2);
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dev->counters().claims, 0u) << "connect does not claim";

  SimBytes report = requestReport(3);
  _deviceContext w = context(1, 2000);
  // The first write is refused, the transport detaches the kernel driver, claims the interface and
  // sends again, so only one write reaches the device.
  ASSERT_EQ(Hid_SendCmd_Ex(h, &w, report.data(), 64, nullptr, nullptr), DEVIO_OK);
  auto c = dev->counters();
  EXPECT_EQ(c.refusedSubmits, 1u) << "the first write met the kernel driver";
  EXPECT_EQ(c.detaches, 1u);
  EXPECT_EQ(c.claims, 1u);
  EXPECT_EQ(c.outSubmits, 1u);
  // The device sees only the n payload bytes of the report.
  EXPECT_EQ(dev->messages(), std::vector<SimBytes>{SimBytes({1, 2, 3})});

  SimBytes reply(64);
  uint32_t length = 64;
  _deviceContext r = context(2, 2000);
  ASSERT_EQ(Hid_SendCmd_Ex(h, &r, nullptr, 0, reply.data(), &length), DEVIO_OK);
  EXPECT_EQ(length, 64u);
  // The echoed message comes back framed in the same 64-byte layout as the request.
  EXPECT_EQ(reply, report);  // the echo comes back in the same layout

  // Disconnect releases the interface and binds the kernel driver again.
  disconnect(h);
  c = dev->counters();
  EXPECT_EQ(c.releases, 1u);
  EXPECT_EQ(c.attaches, 1u);
  EXPECT_TRUE(c.driverBound);
}

TEST_F(Hid, ReadOnlyAndWriteThenReadFollowTheirRetryRules) {
  SimHidDevice* dev = add(M, 0x0F05, 2);
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  // A read while the driver holds the interface is repeated after a claim;
  // it then waits for a report that never comes.
  SimBytes reply(64);
  uint32_t length = 64;
  _deviceContext r = context(2, 150);
  // No report ever arrives, so the read ends with a timeout after its 150 ms.
  EXPECT_EQ(Hid_SendCmd_Ex(h, &r, nullptr, 0, reply.data(), &length), DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(dev->counters().refusedSubmits, 1u);
  EXPECT_EQ(dev->counters().claims, 1u);
  // The one read actually submitted asks for 64 bytes, the caller's reply length.
  EXPECT_EQ(dev->inLengths(), std::vector<int>{64}) << "at most the caller's reply length is asked for";

  // Write then read in one call.
  SimBytes report = requestReport(5);
  length = 64;
  _deviceContext both = context(0, 2000);
  ASSERT_EQ(Hid_SendCmd_Ex(h, &both, report.data(), 64, reply.data(), &length), DEVIO_OK);
  EXPECT_EQ(reply, report);
  // A reply longer than the room the caller gives.
  length = 10;
  SimBytes small(10);
  ASSERT_EQ(Hid_SendCmd_Ex(h, &both, report.data(), 64, small.data(), &length), DEVIO_OK);
  EXPECT_EQ(dev->inLengths().back(), 10);

  struct Case {
    uint32_t mode;
    bool command, reply, replyLength;
  } bad[] = {{1, false, true, true}, {2, true, false, true}, {2, true, true, false}, {0, false, true, true},
             {0, true, false, true}, {0, true, true, false}};
  for (const auto& b : bad) {
    _deviceContext c = context(b.mode, 100);
    uint32_t len = 64;
    EXPECT_EQ(Hid_SendCmd_Ex(h, &c, b.command ? report.data() : nullptr, 64, b.reply ? reply.data() : nullptr,
                             b.replyLength ? &len : nullptr),
              DEVIO_ERR_ARGUMENTBAD)
        << "mode " << b.mode;
  }
}

TEST_F(Hid, AWriteThatTimesOutIsNotRepeated) {
  SimHidDevice* dev = add(M, 0x0F05, 2);
  // With no kernel driver bound, no claim is needed before the first write.
  dev->setDriverBound(false);
  SimHidDevice::Faults f;
  f.writesHang = true;
  dev->setFaults(f);
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  SimBytes report = requestReport(3);
  _deviceContext w = context(1, 150);
  // The hung write ends in a timeout and is not sent a second time.
  EXPECT_EQ(Hid_SendCmd_Ex(h, &w, report.data(), 64, nullptr, nullptr), DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(dev->counters().outSubmits, 1u);
  EXPECT_EQ(dev->counters().claims, 0u);
}

TEST_F(Hid, ConnectionsToOnePathShareTheirNamedLock) {
  SimHidDevice* dev = add(M, 0x0F05, 2);
  // Connections share a named lock, built from this prefix and the device path, whose reference
  // count follows the open connections.
  const std::string name = "Hid_Lock_" + dev->path();
  void* a = connect(dev->path());
  void* b = connect(dev->path());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(CommMutex::getInstance()->referenceCount(name.c_str()), 2u);
  disconnect(a);
  EXPECT_EQ(CommMutex::getInstance()->referenceCount(name.c_str()), 1u);
  disconnect(b);
  // The last disconnect brings the count back to 0.
  EXPECT_EQ(CommMutex::getInstance()->referenceCount(name.c_str()), 0u);
}
