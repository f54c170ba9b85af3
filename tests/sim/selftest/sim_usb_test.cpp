// The simulated module on an emulated USB bus, driven with plain libusb calls
// the way any host program would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"
#include "SimUsbTestbed.h"
#include "TestWireData.h"

namespace {

// Fixture for the USB tests; gtest builds a new one per test, so each test starts with its own
// testbed and libusb context. SetUp stops the test unless it runs under umockdev-wrapper.
class SimUsb : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    ASSERT_EQ(libusb_init(&m_ctx), 0);
  }
  // The handle is closed before its context exits; both checks let a test that stopped early leave
  // either pointer null.
  void TearDown() override {
    if (m_handle) libusb_close(m_handle);
    if (m_ctx) libusb_exit(m_ctx);
  }

  // Adds a module from `config` to the bed and keeps its device and module, then opens it through
  // libusb by the config's VID and PID and claims the configured interface.
  void open(const SimModuleConfig& config) {
    m_device = m_bed.addModule(config);
    ASSERT_NE(m_device, nullptr);
    m_module = m_bed.moduleOf(m_device);
    m_handle = libusb_open_device_with_vid_pid(m_ctx, config.vid, config.pid);
    ASSERT_NE(m_handle, nullptr);
    ASSERT_EQ(libusb_claim_interface(m_handle, config.interfaceNumber), 0);
  }

  // Bulk OUT on endpoint 0x01 with a one-second timeout. Returns libusb's error, -100 when fewer
  // bytes went out than asked, else 0. The copy is needed because libusb takes a non-const buffer.
  int write(const SimBytes& bytes) {
    int n = 0;
    SimBytes copy = bytes;
    int r = libusb_bulk_transfer(m_handle, 0x01, copy.data(), static_cast<int>(copy.size()), &n, 1000);
    return r ? r : (n == static_cast<int>(bytes.size()) ? 0 : -100);
  }
  // Bulk IN on 0x81 into a 4096-byte buffer, trimmed to what arrived; on any error `out` is left
  // empty and libusb's code, such as LIBUSB_ERROR_TIMEOUT, is returned.
  int read(SimBytes* out, unsigned timeoutMs = 1000) {
    out->assign(4096, 0);
    int n = 0;
    int r = libusb_bulk_transfer(m_handle, 0x81, out->data(), static_cast<int>(out->size()), &n, timeoutMs);
    out->resize(r ? 0 : static_cast<size_t>(n));
    return r;
  }

  SimUsbTestbed m_bed;
  libusb_context* m_ctx = nullptr;
  libusb_device_handle* m_handle = nullptr;
  SimUsbDevice* m_device = nullptr;
  SimFpModule* m_module = nullptr;
  // The wrapped A1 request as wire bytes from the test data; tests send it and compare the
  // module's history with it.
  const SimBytes m_a1 = wireData("module/a1_wrapped");
};
}  // namespace

TEST_F(SimUsb, EnumeratesWithItsIdentifiersPositionAndDescriptors) {
  SimModuleConfig cfg;
  cfg.pid = 0x0F0B;
  cfg.bus = 2;
  cfg.address = 9;
  cfg.interfaceNumber = 1;
  SimUsbDevice* d = m_bed.addModule(cfg);
  ASSERT_NE(d, nullptr);
  // Bus 2, address 9 and interface 1 show up in the path as "0002:0009:01".
  EXPECT_EQ(d->path(), "0002:0009:01");

  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(m_ctx, &list);
  // The added module is the only device on the emulated bus, so list[0] is it.
  ASSERT_EQ(n, 1);
  libusb_device_descriptor dd{};
  ASSERT_EQ(libusb_get_device_descriptor(list[0], &dd), 0);
  EXPECT_EQ(dd.idVendor, kSimMakerVendorId);
  EXPECT_EQ(dd.idProduct, 0x0F0B);
  EXPECT_EQ(libusb_get_bus_number(list[0]), 2);
  EXPECT_EQ(libusb_get_device_address(list[0]), 9);
  libusb_config_descriptor* cd = nullptr;
  ASSERT_EQ(libusb_get_config_descriptor(list[0], 0, &cd), 0);
  ASSERT_EQ(cd->bNumInterfaces, 1);
  const libusb_interface_descriptor& alt = cd->interface[0].altsetting[0];
  EXPECT_EQ(alt.bInterfaceNumber, 1);
  EXPECT_EQ(alt.bInterfaceClass, 0xFF);
  ASSERT_EQ(alt.bNumEndpoints, 2);
  EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x01);
  EXPECT_EQ(alt.endpoint[1].bEndpointAddress, 0x81);
  EXPECT_EQ(alt.endpoint[1].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
  libusb_free_config_descriptor(cd);
  // Passing 1 also unrefs each listed device.
  libusb_free_device_list(list, 1);
}

TEST_F(SimUsb, AnswersA1OverBulkEndpoints) {
  SimModuleConfig cfg;
  cfg.serial = "USB-SIM";
  open(cfg);
  EXPECT_EQ(m_device->opens(), 1u);
  EXPECT_EQ(m_device->claims(), 1u);
  // The request may come in pieces: the module waits for the whole wrapper.
  ASSERT_EQ(write(SimBytes(m_a1.begin(), m_a1.begin() + 5)), 0);
  ASSERT_EQ(write(SimBytes(m_a1.begin() + 5, m_a1.end())), 0);
  SimBytes reply;
  ASSERT_EQ(read(&reply), 0);
  // 56 bytes in all, with a 39-byte A1 body inside; later tests check only this total.
  ASSERT_EQ(reply.size(), 7u + 10u + 39u);
  auto frame = SimModuleFrame::parse(*SimKrvnWrapper::unwrap(reply));
  ASSERT_EQ(frame.error, SimModuleFrame::Error::None);
  EXPECT_EQ(frame.body[0], 0x00);
  // The configured serial sits at body bytes 7 to 13; "USB-SIM" is seven characters.
  EXPECT_EQ(std::string(frame.body.begin() + 7, frame.body.begin() + 14), "USB-SIM");
  // Two writes still make one request: the history holds a single entry whose wire bytes are the
  // whole wrapped A1.
  auto h = m_module->history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].wire, m_a1);
}

// A request whose record or buffer the node cannot read from the host's
// memory (as when the host is killed in the middle of its ioctl) is refused
// as the kernel refuses it, and the device goes on answering.
TEST_F(SimUsb, UnreadableRequestsAreRefusedAndTheDeviceGoesOn) {
  open(SimModuleConfig{});
  libusb_device* device = libusb_get_device(m_handle);
  // A second descriptor on the device's usbdevfs node, next to libusb's handle, so raw ioctls can
  // carry bad pointers.
  const int fd = ::open(SimUsbDevNode(libusb_get_bus_number(device), libusb_get_device_address(device)).c_str(),
                        O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  usbdevfs_urb urb{};
  urb.type = USBDEVFS_URB_TYPE_BULK;
  urb.endpoint = 0x01;
  urb.buffer = nullptr;
  // A null buffer with a nonzero length is the "no buffer" case below.
  urb.buffer_length = 16;
  struct Case {
    const char* what;
    unsigned long request;
    void* argument;
  };
  for (const Case& c : {Case{"no record", USBDEVFS_SUBMITURB, nullptr},
                        Case{"no buffer", USBDEVFS_SUBMITURB, &urb},
                        Case{"no capabilities word", USBDEVFS_GET_CAPABILITIES, nullptr},
                        Case{"no place for the reaped record", USBDEVFS_REAPURBNDELAY, nullptr}}) {
    SCOPED_TRACE(c.what);
    errno = 0;
    // Every case must fail with -1 and EFAULT.
    EXPECT_EQ(ioctl(fd, c.request, c.argument), -1);
    EXPECT_EQ(errno, EFAULT);
  }
  ::close(fd);
  // After the refusals a normal A1 through libusb still gets its full 56-byte reply.
  ASSERT_EQ(write(m_a1), 0);
  SimBytes reply;
  EXPECT_EQ(read(&reply), 0);
  EXPECT_EQ(reply.size(), 56u);
}

TEST_F(SimUsb, NoReplyTimesOutAndTheNextRequestIsAnswered) {
  SimModuleConfig cfg;
  // With noReply at 1 the first A1 goes unanswered and the second is answered.
  cfg.faults.noReply = 1;
  open(cfg);
  ASSERT_EQ(write(m_a1), 0);
  SimBytes reply;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read(&reply, 100), LIBUSB_ERROR_TIMEOUT);
  // 90 ms rather than 100 leaves slack for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
  ASSERT_EQ(write(m_a1), 0);
  EXPECT_EQ(read(&reply), 0);
  EXPECT_EQ(reply.size(), 56u);
}

TEST_F(SimUsb, SplitReplyComesOverSeveralReads) {
  SimModuleConfig cfg;
  // Split into 16-byte pieces, the 56-byte reply arrives as 16, 16, 16 and 8 bytes.
  cfg.faults.split = 1;
  cfg.faults.splitSize = 16;
  open(cfg);
  ASSERT_EQ(write(m_a1), 0);
  SimBytes joined, part;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(read(&part), 0) << i;
    EXPECT_EQ(part.size(), i < 3 ? 16u : 8u);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(SimKrvnWrapper::unwrap(joined));
  // No fifth piece follows within 50 ms.
  EXPECT_EQ(read(&part, 50), LIBUSB_ERROR_TIMEOUT);
}

TEST_F(SimUsb, DelayedReplyArrivesLate) {
  SimModuleConfig cfg;
  cfg.faults.replyDelayMs = 150;
  open(cfg);
  auto t0 = std::chrono::steady_clock::now();  // the delay runs from the write
  ASSERT_EQ(write(m_a1), 0);
  SimBytes reply;
  ASSERT_EQ(read(&reply), 0);
  // 145 ms rather than 150 leaves slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(145));
  EXPECT_EQ(reply.size(), 56u);
}

TEST_F(SimUsb, VanishedDeviceFailsTransfersAndLeavesTheBus) {
  SimModuleConfig cfg;
  cfg.faults.vanish = 1;
  open(cfg);
  ASSERT_EQ(write(m_a1), 0);  // the write itself lands, then the device is gone
  SimBytes reply;
  EXPECT_EQ(read(&reply), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(write(m_a1), LIBUSB_ERROR_NO_DEVICE);

  // A fresh context finds no device, so the module has left the bus, not only the old context's
  // view.
  libusb_context* fresh = nullptr;
  ASSERT_EQ(libusb_init(&fresh), 0);
  libusb_device** list = nullptr;
  EXPECT_EQ(libusb_get_device_list(fresh, &list), 0);
  libusb_free_device_list(list, 1);
  libusb_exit(fresh);
}
