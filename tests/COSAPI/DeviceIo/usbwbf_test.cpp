// The vendor-class USB fingerprint transport against simulated modules on an
// emulated USB bus: enumeration, connect, exchanges, limits, the idle monitor
// and the per-path lock table.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <vector>
#include <cstring>
#include <string>
#include <thread>

#include "DeviceIo.h"
#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"
#include "SimUsbTestbed.h"
#include "TestWireData.h"
#include "USBWBF.h"
#include "USBWBF_VendorId.h"
#include "USB_WBF_DEVICE.h"
#include "UsbInterfaceScan.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// These are the wire bytes every exchange in this file sends, read from the test data.
const SimBytes kA1 = wireData("module/a1_wrapped");

_deviceContext context(uint32_t mode, uint64_t timeoutMs = 0) {
  _deviceContext c{};
  c.mode = mode;
  // A time is set only when nonzero. Mode 0 writes and then reads, mode 1 only writes and mode 2
  // only reads.
  if (timeoutMs) {
    c.timeoutValid = 1;
    c.timeout = timeoutMs;
  }
  return c;
}

class UsbWbf : public testing::Test {
 protected:
  // Without umockdev-wrapper every test fails here rather than being skipped.
  void SetUp() override { ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper"; }
  void TearDown() override {
    // Handles still open at the end are disconnected, so no connection outlives its test.
    for (void* h : m_open) USBWBF_DisConnect_Ex(h, nullptr);
  }

  SimUsbDevice* addModule(SimModuleConfig cfg = {}) {
    SimUsbDevice* d = m_bed.addModule(cfg);
    EXPECT_NE(d, nullptr);
    return d;
  }
  void* connect(const std::string& path) {
    void* h = nullptr;
    EXPECT_EQ(USBWBF_Connect_Ex(path.c_str(), nullptr, &h), DEVIO_OK) << path;
    if (h) m_open.push_back(h);
    return h;
  }
  void disconnect(void* h) {
    // h must be one this fixture opened and still holds; removing it from m_open keeps TearDown
    // from disconnecting it again.
    m_open.erase(std::find(m_open.begin(), m_open.end(), h));
    EXPECT_EQ(USBWBF_DisConnect_Ex(h, nullptr), DEVIO_OK);
  }
  // Sends kA1 with `room` bytes of reply space; on success the reply is cut to the length
  // returned, and on failure it is emptied.
  static uint32_t exchange(void* h, const _deviceContext* c, SimBytes* reply, uint32_t room = 4096) {
    reply->assign(room, 0);
    uint32_t len = room;
    uint32_t rc = USBWBF_SendCmd_Ex(h, c, kA1.data(), static_cast<uint32_t>(kA1.size()), reply->data(), &len);
    reply->resize(rc == DEVIO_OK ? len : 0);
    return rc;
  }
  static bool handleOpen(void* h) {
    auto* d = static_cast<USB_WBF_DEVICE*>(h);
    // m_handle is read under the object's recursive mutex; null means the USB handle is closed.
    std::lock_guard<std::recursive_mutex> g(*d->m_mutex);
    return d->m_handle != nullptr;
  }

  SimUsbTestbed m_bed;
  std::vector<void*> m_open;
};

/* The paths of an enumeration list, sorted (libusb's list order is its own),
 * after checking the list's shape: NUL-terminated paths and one more NUL. */
std::vector<std::string> pathsOf(const char* list, uint32_t length) {
  std::vector<std::string> paths;
  EXPECT_GE(length, 1u);
  EXPECT_EQ(list[length - 1], '\0');
  // The loop stops one byte short of length, leaving out the closing NUL; two 12-character paths
  // give 13 + 13 + 1 = 27.
  for (uint32_t at = 0; at + 1 < length;) {
    std::string p(list + at);
    paths.push_back(p);
    at += static_cast<uint32_t>(p.size()) + 1;
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}
}  // namespace

TEST(UsbWbfMap, LibusbResultsMapToTransportCodes) {
  struct Case {
    int libusb;
    uint32_t code;
  } cases[] = {
      {LIBUSB_SUCCESS, DEVIO_OK},
      {LIBUSB_ERROR_IO, DEVIO_ERR_COMMUNICATE_FAIL},
      {LIBUSB_ERROR_INVALID_PARAM, DEVIO_ERR_ARGUMENTBAD},
      {LIBUSB_ERROR_ACCESS, DEVIO_ERR_PERMISSION_INVALID},
      {LIBUSB_ERROR_NO_DEVICE, DEVIO_ERR_UNKOWN},
      {LIBUSB_ERROR_NOT_FOUND, DEVIO_ERR_COMMUNICATE_FAIL},
      {LIBUSB_ERROR_BUSY, DEVIO_ERR_DEV_BUSY},
      {LIBUSB_ERROR_TIMEOUT, DEVIO_ERR_TIMEOUT},
      {LIBUSB_ERROR_OVERFLOW, DEVIO_ERR_UNKOWN},
      {LIBUSB_ERROR_PIPE, DEVIO_ERR_UNKOWN},
      {LIBUSB_ERROR_INTERRUPTED, DEVIO_ERR_COMMUNICATE_FAIL},
      {LIBUSB_ERROR_NO_MEM, DEVIO_ERR_HOST_MEMORY},
      {LIBUSB_ERROR_NOT_SUPPORTED, DEVIO_ERR_CALL_NOT_SUPPORTED},
      {LIBUSB_ERROR_OTHER, DEVIO_ERR_UNKOWN},
      {-13, DEVIO_ERR_UNKOWN},
      {7, DEVIO_ERR_UNKOWN},
  };
  // Unknown values, negative or positive, map to DEVIO_ERR_UNKOWN.
  for (const auto& c : cases) EXPECT_EQ(USBWBF_Inner_Ret_Libusb2DeviceIo(c.libusb), c.code) << c.libusb;
}

TEST(UsbWbfMap, FilterPairsCheckTheirArguments) {
  libusb_device_descriptor dd{};
  dd.idVendor = USBWBF_MAKER_VENDOR_ID;
  dd.idProduct = 0x0F3C;
  const uint16_t v[] = {USBWBF_MAKER_VENDOR_ID, USBWBF_MAKER_VENDOR_ID};
  const uint16_t p[] = {0x0F08, 0x0F3C};
  // The descriptor matches the second pair, so checking two pairs finds it and checking one does
  // not; no pairs or no descriptor is an argument error.
  EXPECT_EQ(USBWBF_Inner_IsEWalletDevice(&dd, v, p, 2), DEVIO_OK);
  EXPECT_EQ(USBWBF_Inner_IsEWalletDevice(&dd, v, p, 1), DEVIO_ERR_UNKOWN);
  EXPECT_EQ(USBWBF_Inner_IsEWalletDevice(&dd, v, p, 0), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(USBWBF_Inner_IsEWalletDevice(nullptr, v, p, 2), DEVIO_ERR_ARGUMENTBAD);
  // The simulated devices announce the same maker id as the filters use.
  EXPECT_EQ(kSimMakerVendorId, USBWBF_MAKER_VENDOR_ID);
}

// Four devices: the default module at address 7, a composite at 8 with two vendor-class (0xFF)
// interfaces, one at 9 with no vendor interface, and a module of product 0x0F0B at 10.
TEST_F(UsbWbf, EnumerationListsOnePathPerDeviceWithAVendorInterface) {
  addModule();  // 0001:0007:00
  SimUsbLayout composite;
  composite.pid = 0x0201;
  composite.address = 8;
  composite.interfaces = {{0, 0, 0x03, {{0x83, 3}}},
                          {1, 0, 0xFF, {{0x02, 2}, {0x82, 2}}},
                          {2, 0, 0xFF, {{0x04, 2}, {0x84, 2}}}};
  ASSERT_NE(m_bed.addDevice(composite, nullptr), nullptr);
  SimUsbLayout noVendor = composite;
  noVendor.address = 9;
  noVendor.interfaces = {{0, 0, 0x03, {{0x83, 3}}}};
  ASSERT_NE(m_bed.addDevice(noVendor, nullptr), nullptr);
  SimUsbLayout otherProduct = SimUsbLayout::fingerprintModule(SimModuleConfig{});
  otherProduct.pid = 0x0F0B;  // type 54
  otherProduct.address = 10;
  ASSERT_NE(m_bed.addDevice(otherProduct, nullptr), nullptr);

  uint32_t length = 0, count = 0;
  ASSERT_EQ(USBWBF_EnumDevice_Ex(nullptr, nullptr, &length, &count), DEVIO_OK);
  // Two paths of 12 characters, each with its NUL, plus a closing NUL make 27. The composite is
  // listed once, under its first vendor interface, 01.
  EXPECT_EQ(length, 27u);
  EXPECT_EQ(count, 2u);

  char list[64] = {};
  // 20 bytes is too little; the needed length and the count still come back.
  length = 20;
  EXPECT_EQ(USBWBF_EnumDevice_Ex(nullptr, list, &length, &count), DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 27u);
  EXPECT_EQ(count, 2u);
  length = sizeof list;
  ASSERT_EQ(USBWBF_EnumDevice_Ex(nullptr, list, &length, &count), DEVIO_OK);
  EXPECT_EQ(length, 27u);
  EXPECT_EQ(pathsOf(list, length), (std::vector<std::string>{"0001:0007:00", "0001:0008:01"}));

  // Through the dispatch: every type of every transport, in table order.
  _DEV_ENUM_ELEMENT records[8];
  uint32_t n = 8;
  // The dispatch lists the two transport paths as type 30 and the product 0x0F0B module as type
  // 54, whose path carries address 10 as 000a.
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &n), DEVIO_OK);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(records[0].devType, static_cast<_DEV_DEVTYPE>(30));
  EXPECT_EQ(records[1].devType, static_cast<_DEV_DEVTYPE>(30));
  EXPECT_EQ((std::set<std::string>{records[0].path, records[1].path}),
            (std::set<std::string>{"0001:0007:00", "0001:0008:01"}));
  EXPECT_EQ(records[2].devType, static_cast<_DEV_DEVTYPE>(54));
  EXPECT_STREQ(records[2].path, "0001:000a:00");

  void* h = nullptr;
  // A device without a vendor interface cannot be connected, and h stays null.
  EXPECT_EQ(USBWBF_Connect_Ex("0001:0009:00", nullptr, &h), DEVIO_ERR_UNKOWN);
  EXPECT_EQ(h, nullptr);
}

// The enumerators of one pass walk one device list, read when the first of
// them asks; a pass belongs to its thread, and the next pass reads afresh.
TEST_F(UsbWbf, EnumerationPassSharesOneDeviceListOnItsThread) {
  auto paths = [] {
    char list[128] = {};
    uint32_t length = sizeof list, count = 0;
    EXPECT_EQ(USBWBF_EnumDevice_Ex(nullptr, list, &length, &count), DEVIO_OK);
    return count == 0 ? std::vector<std::string>{} : pathsOf(list, length);
  };
  addModule();
  const std::vector<std::string> one = {"0001:0007:00"};
  const std::vector<std::string> two = {"0001:0007:00", "0001:0008:00"};
  {
    // A pass makes itself current on its thread. Its first enumeration reads the device list and
    // later ones reuse it, so the module added at address 8 is not seen. A nested pass leaves the
    // outer one current, another thread reads afresh, and after the pass ends a new enumeration
    // sees both modules.
    UsbEnumPass pass;
    ASSERT_EQ(UsbEnumPass::current(), &pass);
    EXPECT_EQ(paths(), one);
    SimModuleConfig second;
    second.address = 8;
    addModule(second);
    EXPECT_EQ(paths(), one) << "the pass's list was read once";
    {
      UsbEnumPass inner;
      EXPECT_EQ(UsbEnumPass::current(), &pass);
      EXPECT_EQ(paths(), one);
    }
    std::vector<std::string> elsewhere;
    std::thread([&] { elsewhere = paths(); }).join();
    EXPECT_EQ(elsewhere, two) << "another thread has no pass";
  }
  EXPECT_EQ(UsbEnumPass::current(), nullptr);
  EXPECT_EQ(paths(), two);
}

TEST_F(UsbWbf, EmptyBusAndBadArguments) {
  uint32_t length = 99, count = 99;
  // An empty bus gives length 0 and count 0, with no closing NUL counted.
  EXPECT_EQ(USBWBF_EnumDevice_Ex(nullptr, nullptr, &length, &count), DEVIO_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(USBWBF_EnumDevice_Ex(nullptr, nullptr, nullptr, &count), DEVIO_ERR_ARGUMENTBAD);
  void* h = nullptr;
  // A path naming no device fails with DEVIO_ERR_UNKOWN; an empty or null path, or no place for
  // the handle, is an argument error.
  EXPECT_EQ(USBWBF_Connect_Ex("0001:0007:00", nullptr, &h), DEVIO_ERR_UNKOWN);
  EXPECT_EQ(USBWBF_Connect_Ex("", nullptr, &h), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(USBWBF_Connect_Ex(nullptr, nullptr, &h), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(USBWBF_Connect_Ex("0001:0007:00", nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(USBWBF_DisConnect_Ex(nullptr, nullptr), DEVIO_ERR_ARGUMENTBAD);
  uint32_t len = 4;
  uint8_t buf[4];
  EXPECT_EQ(USBWBF_SendCmd_Ex(nullptr, nullptr, buf, 4, buf, &len), DEVIO_ERR_ARGUMENTBAD);
  // Reset with null arguments reports success.
  EXPECT_EQ(USBWBF_Reset_Ex(nullptr, nullptr, nullptr, nullptr), DEVIO_OK);
}

TEST_F(UsbWbf, ConnectClaimsAndAModuleCommandIsAnswered) {
  SimModuleConfig cfg;
  cfg.serial = "WBF-1";
  SimUsbDevice* dev = addModule(cfg);
  SimFpModule* module = m_bed.moduleOf(dev);
  // Connect opens the device once and claims its interface once.
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(dev->opens(), 1u);
  EXPECT_EQ(dev->claims(), 1u);

  SimBytes reply;
  ASSERT_EQ(exchange(h, nullptr, &reply), DEVIO_OK);
  // The reply is unwrapped and parsed; the configured serial appears at body bytes 7 to 11.
  auto frame = SimModuleFrame::parse(SimKrvnWrapper::unwrap(reply).value_or(SimBytes{}));
  ASSERT_EQ(frame.error, SimModuleFrame::Error::None);
  EXPECT_EQ(frame.body[0], 0x00);
  EXPECT_EQ(std::string(frame.body.begin() + 7, frame.body.begin() + 12), "WBF-1");
  auto history = module->history();
  // The module received one command, byte for byte kA1.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].wire, kA1);

  // Write only, then read only: the same conversation in two calls.
  _deviceContext w = context(1), r = context(2, 1000);
  uint32_t none = 0;
  ASSERT_EQ(USBWBF_SendCmd_Ex(h, &w, kA1.data(), static_cast<uint32_t>(kA1.size()), nullptr, &none), DEVIO_OK);
  SimBytes second(4096);
  uint32_t len = 4096;
  ASSERT_EQ(USBWBF_SendCmd_Ex(h, &r, nullptr, 0, second.data(), &len), DEVIO_OK);
  second.resize(len);
  EXPECT_EQ(second, reply);
}

TEST_F(UsbWbf, ArgumentsThatDoNotFitTheMode) {
  void* h = connect(addModule()->path());
  ASSERT_NE(h, nullptr);
  uint8_t buf[8];
  uint32_t len = 8;
  _deviceContext w = context(1), r = context(2), both = context(0);
  // Each of these is refused: mode 1 without data; mode 2 without a length or without a buffer;
  // mode 0 without a reply buffer; and no context with no data.
  EXPECT_EQ(USBWBF_SendCmd_Ex(h, &w, nullptr, 0, buf, &len), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(USBWBF_SendCmd_Ex(h, &r, buf, 8, buf, nullptr), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(USBWBF_SendCmd_Ex(h, &r, buf, 8, nullptr, &len), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(USBWBF_SendCmd_Ex(h, &both, buf, 8, nullptr, &len), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(USBWBF_SendCmd_Ex(h, nullptr, nullptr, 0, buf, &len), DEVIO_ERR_ARGUMENTBAD);
}

TEST_F(UsbWbf, ReadLimits) {
  SimModuleConfig cfg;
  // The module's 56-byte reply to the first command comes in 20-byte pieces (20, 20 and 16), while
  // the later exchange gets all 56 bytes at once.
  cfg.faults.split = 1;
  cfg.faults.splitSize = 20;
  void* h = connect(addModule(cfg)->path());
  ASSERT_NE(h, nullptr);
  // One read per exchange: a reply in pieces yields only its first piece ...
  SimBytes reply;
  ASSERT_EQ(exchange(h, nullptr, &reply), DEVIO_OK);
  EXPECT_EQ(reply.size(), 20u);
  // ... and each read-only call the next one.
  _deviceContext r = context(2, 1000);
  uint8_t buf[64];
  uint32_t len = sizeof buf;
  ASSERT_EQ(USBWBF_SendCmd_Ex(h, &r, nullptr, 0, buf, &len), DEVIO_OK);
  EXPECT_EQ(len, 20u);
  // A reply longer than the caller's buffer: its length, and it is not kept.
  len = 10;
  // The last piece of 16 bytes does not fit in 10: its length is reported and the piece is
  // dropped, so the next read times out.
  EXPECT_EQ(USBWBF_SendCmd_Ex(h, &r, nullptr, 0, buf, &len), DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  len = sizeof buf;
  EXPECT_EQ(USBWBF_SendCmd_Ex(h, &r, nullptr, 0, buf, &len), DEVIO_ERR_TIMEOUT);

  SimBytes whole;
  ASSERT_EQ(exchange(h, nullptr, &whole), DEVIO_OK);
  EXPECT_EQ(whole.size(), 56u);
  // 55 bytes of room are one short of the 56-byte reply.
  EXPECT_EQ(exchange(h, nullptr, &reply, 55), DEVIO_ERR_BUFFER_TOO_SMALL);
}

TEST_F(UsbWbf, TimeOutAndVanishedDevice) {
  SimModuleConfig cfg;
  cfg.faults.noReply = 1;
  cfg.faults.vanish = 0;
  SimUsbDevice* dev = addModule(cfg);
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  // Mode 0 with 150 ms: the silent module makes the exchange time out after about that long.
  _deviceContext c = context(0, 150);
  SimBytes reply;
  auto t0 = Clock::now();
  EXPECT_EQ(exchange(h, &c, &reply), DEVIO_ERR_TIMEOUT);
  EXPECT_GE(Clock::now() - t0, milliseconds(140));

  m_bed.moduleOf(dev)->update([](SimFpModule& m) { m.config().faults.vanish = 1; });
  // Once the device vanishes, each exchange fails, and connecting to its path again fails too.
  EXPECT_EQ(exchange(h, &c, &reply), DEVIO_ERR_UNKOWN);
  EXPECT_EQ(exchange(h, &c, &reply), DEVIO_ERR_UNKOWN);
  void* again = nullptr;
  EXPECT_EQ(USBWBF_Connect_Ex(dev->path().c_str(), nullptr, &again), DEVIO_ERR_UNKOWN);
}

// With one write dropped, the exchange still succeeds and the module records one command, so the
// write was repeated once. With two dropped, both writes wait their 150 ms (290 ms allowing
// slack), the time-out is returned, and no further command reaches the module.
TEST_F(UsbWbf, WriteIsRepeatedOnceAfterAFreshClaim) {
  SimModuleConfig cfg;
  cfg.faults.dropWrite = 1;
  SimUsbDevice* dev = addModule(cfg);
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  _deviceContext c = context(0, 150);
  SimBytes reply;
  // The first write times out, the second goes through. (The claim in between
  // is one libusb answers itself: the interface is still claimed.)
  ASSERT_EQ(exchange(h, &c, &reply), DEVIO_OK);
  EXPECT_EQ(reply.size(), 56u);
  EXPECT_EQ(m_bed.moduleOf(dev)->history().size(), 1u);

  // Two lost writes in a row: both time out, the result stands, no read follows.
  m_bed.moduleOf(dev)->update([](SimFpModule& m) { m.config().faults.dropWrite = 2; });
  auto t0 = Clock::now();
  EXPECT_EQ(exchange(h, &c, &reply), DEVIO_ERR_TIMEOUT);
  EXPECT_GE(Clock::now() - t0, milliseconds(290));
  EXPECT_EQ(m_bed.moduleOf(dev)->history().size(), 1u);
}

TEST_F(UsbWbf, IdleMonitorClosesAndTheNextExchangeReopens) {
  SimUsbDevice* dev = addModule();
  void* h = connect(dev->path());
  ASSERT_NE(h, nullptr);
  auto* d = static_cast<USB_WBF_DEVICE*>(h);
  _deviceContext start = context(0);
  start.command = USBWBF_COMMAND_IDLE_MONITOR;
  // The argument points to the idle time in milliseconds.
  uint64_t idle = 600;  // well above the gaps between exchanges below, even on a loaded machine
  start.argument = &idle;
  uint32_t len = 0;
  ASSERT_EQ(USBWBF_SendCmd_Ex(h, &start, nullptr, 0, nullptr, &len), DEVIO_OK);
  uint64_t other = 5000;
  start.argument = &other;
  ASSERT_EQ(USBWBF_SendCmd_Ex(h, &start, nullptr, 0, nullptr, &len), DEVIO_OK);
  EXPECT_EQ(d->m_idle_time, 600u);  // a second start keeps the first idle time
  // Starting the monitor sends nothing to the module.
  EXPECT_TRUE(m_bed.moduleOf(dev)->history().empty());

  // Exchanges every 100 ms keep it open, over several idle periods of the monitor.
  SimBytes reply;
  // Ten exchanges 100 ms apart take about 1 s, longer than the 600 ms idle time. Yet the handle
  // stays open and the device is opened only once, so each exchange restarts the idle count.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(exchange(h, nullptr, &reply), DEVIO_OK);
    EXPECT_TRUE(handleOpen(h));
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(dev->opens(), 1u);

  auto last = Clock::now();  // taken before the exchange notes its own start
  ASSERT_EQ(exchange(h, nullptr, &reply), DEVIO_OK);
  while (handleOpen(h) && Clock::now() - last < milliseconds(5000)) std::this_thread::sleep_for(milliseconds(10));
  auto closedAfter = Clock::now() - last;
  EXPECT_FALSE(handleOpen(h));
  EXPECT_GE(closedAfter, milliseconds(595));  // the monitor counts whole milliseconds
  EXPECT_LE(closedAfter, milliseconds(600 + 200 + 1000));  // 200 ms period, plus slack for a loaded machine

  // The next exchange reopens and reclaims the device, so opens and claims both reach 2.
  ASSERT_EQ(exchange(h, nullptr, &reply), DEVIO_OK);
  EXPECT_EQ(reply.size(), 56u);
  EXPECT_EQ(dev->opens(), 2u);
  EXPECT_EQ(dev->claims(), 2u);
}

TEST_F(UsbWbf, IdleMonitorWithoutArgumentUsesItsDefault) {
  void* h = connect(addModule()->path());
  ASSERT_NE(h, nullptr);
  _deviceContext start = context(0);
  start.command = USBWBF_COMMAND_IDLE_MONITOR;
  // With no argument and no length pointer, the monitor takes USBWBF_DEFAULT_IDLE_MS.
  ASSERT_EQ(USBWBF_SendCmd_Ex(h, &start, nullptr, 0, nullptr, nullptr), DEVIO_OK);
  EXPECT_EQ(static_cast<USB_WBF_DEVICE*>(h)->m_idle_time, USBWBF_DEFAULT_IDLE_MS);
}

TEST_F(UsbWbf, ObjectsOfOnePathShareOneLock) {
  SimUsbDevice* dev = addModule();
  const std::string path = dev->path();
  // lock_users counts the objects sharing a path's lock: 0 at first, then 1 more per connection,
  // falling by one per disconnect.
  EXPECT_EQ(USB_WBF_DEVICE::lock_users(path), 0u);
  void* a = connect(path);
  void* b = connect(path);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(static_cast<USB_WBF_DEVICE*>(a)->m_mutex, static_cast<USB_WBF_DEVICE*>(b)->m_mutex);
  EXPECT_EQ(USB_WBF_DEVICE::lock_users(path), 2u);

  // The lock serialises exchanges: while a holds it, b waits.
  std::recursive_mutex* lock = static_cast<USB_WBF_DEVICE*>(a)->m_mutex;
  std::atomic<bool> done{false};
  // The test thread holds the shared mutex, so b's exchange must still be waiting after 100 ms and
  // must finish once the mutex is released.
  lock->lock();
  std::thread t([&] {
    SimBytes reply;
    EXPECT_EQ(exchange(b, nullptr, &reply), DEVIO_OK);
    done = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(done);
  lock->unlock();
  t.join();
  EXPECT_TRUE(done);

  disconnect(a);
  EXPECT_EQ(USB_WBF_DEVICE::lock_users(path), 1u);
  disconnect(b);
  EXPECT_EQ(USB_WBF_DEVICE::lock_users(path), 0u);
}

TEST_F(UsbWbf, PathTexts) {
  // Bus 3, address 0x2A and interface 2 give "0003:002a:02": four hex digits each for bus and
  // address and two for the interface, so 12 characters plus a NUL make 13.
  SimModuleConfig cfg;
  cfg.bus = 3;
  cfg.address = 0x2A;
  cfg.interfaceNumber = 2;
  addModule(cfg);
  libusb_context* ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device** list = nullptr;
  // The emulated bus holds exactly this one device.
  ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
  uint32_t len = 0;
  // A null buffer is a size query; 12 bytes of room fail with the needed 13.
  EXPECT_EQ(USBWBF_Inner_MakePath(list[0], 2, nullptr, &len), DEVIO_OK);
  EXPECT_EQ(len, 13u);
  char text[13];
  len = 12;
  EXPECT_EQ(USBWBF_Inner_MakePath(list[0], 2, text, &len), DEVIO_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 13u);
  EXPECT_EQ(USBWBF_Inner_MakePath(list[0], 2, text, &len), DEVIO_OK);
  EXPECT_STREQ(text, "0003:002a:02");
  uint16_t vid, pid;
  uint8_t itf, in, out;
  // ComparePath accepts the matching text and fills in the interface and its endpoints, 0x81 in
  // and 0x01 out. Another interface number is an enumeration failure, and an empty path is an
  // argument error.
  EXPECT_EQ(USBWBF_Inner_ComparePath(list[0], "0003:002a:02", &vid, &pid, &itf, &in, &out), DEVIO_OK);
  EXPECT_EQ(itf, 2);
  EXPECT_EQ(in, 0x81);
  EXPECT_EQ(out, 0x01);
  EXPECT_EQ(USBWBF_Inner_ComparePath(list[0], "0003:002a:00", &vid, &pid, &itf, &in, &out), DEVIO_ERR_ENUM_FAIL);
  EXPECT_EQ(USBWBF_Inner_ComparePath(list[0], "", &vid, &pid, &itf, &in, &out), DEVIO_ERR_ARGUMENTBAD);
  // The list is freed with its devices unreferenced before the context is closed.
  libusb_free_device_list(list, 1);
  libusb_exit(ctx);
}
