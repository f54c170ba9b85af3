// Mass storage over Bulk-Only, against an emulated USB mass-storage device:
// enumeration, the wrappers on the wire, status handling, halt clearing, the
// kernel's storage driver, and the module link on top.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_VeltorModule.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "DeviceIo.h"
#include "MassStorageLibusb.h"
#include "SimBotDevice.h"
#include "SimFpModule.h"
#include "SimVendorScsi.h"
#include "TestWireData.h"

namespace {

// The emulated USB devices exist only when the process runs with umockdev's preload library, so
// SetUp stops at once if LD_PRELOAD does not name it.
bool underWrapper() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload");
}

// Builds the 17-byte block that goes ahead of a write. The first byte, 16, is the length of the
// command block that follows, zero-padded up to that length. The wrapper test below finds these
// same 16 bytes inside the Bulk-Only command wrapper.
std::vector<uint8_t> writeBlock() {
  std::vector<uint8_t> b = {16, 0xEF, 0x01};
  b.resize(17, 0);
  return b;
}
// Same layout as writeBlock, but the second command byte is 0x02 instead of 0x01, which asks for
// the reply.
std::vector<uint8_t> readBlock() {
  std::vector<uint8_t> b = {16, 0xEF, 0x02};
  b.resize(17, 0);
  return b;
}
const std::vector<uint8_t> kA1Frame = wireData("module/a1_frame");

// Splits v into four bytes, least significant first, which is the order Bulk-Only wrappers use for
// tags and lengths; le32(1000) gives E8 03 00 00.
std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

class MassStorageBot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(underWrapper()) << "run under umockdev-wrapper";
    m_bed = umockdev_testbed_new();
  }
  void TearDown() override {
    // The handle is disconnected while the emulated device is still in the testbed, and the
    // devices are destroyed before the testbed they were added to is released.
    if (m_handle) MassStorage_DisConnect_Ex_Libusb(m_handle, nullptr);
    m_devices.clear();
    g_object_unref(m_bed);
  }

  // Devices are held by unique_ptr, so the pointer returned here stays valid when the vector
  // grows. A failed emulation is reported, but its pointer is still returned.
  SimBotDevice* add(SimBotLayout layout) {
    m_devices.push_back(std::make_unique<SimBotDevice>(m_bed, std::move(layout), &m_scsi));
    EXPECT_TRUE(m_devices.back()->ok()) << m_devices.back()->error();
    return m_devices.back().get();
  }
  // Adds one device with the default layout and connects m_handle to its path. driverBound decides
  // whether the kernel's storage driver holds the interface at the start.
  SimBotDevice* addConnected(bool driverBound) {
    SimBotLayout l;
    l.kernelDriverBound = driverBound;
    SimBotDevice* d = add(l);
    EXPECT_EQ(MassStorage_Connect_Ex_Libusb(l.path().c_str(), nullptr, &m_handle), DEVIO_OK);
    return d;
  }

  // Runs a write-only exchange (mode 1) in which the data follows the 17-byte block. The 4-byte
  // reply buffer is passed only because the libusb path refuses a write without one, as
  // MalformedExchangesAreRefusedBeforeAnyWrapper shows. A given ctx can supply the LUN or
  // time-out, but mode is always overwritten.
  uint32_t write(const std::vector<uint8_t>& data, const _deviceContext* ctx = nullptr) {
    std::vector<uint8_t> command = writeBlock();
    command.insert(command.end(), data.begin(), data.end());
    _deviceContext c{};
    if (ctx) c = *ctx;
    c.mode = 1;
    uint8_t unused[4];
    uint32_t unusedLength = sizeof unused;
    return MassStorage_SendCmd_Ex_Libusb(m_handle, &c, command.data(), static_cast<uint32_t>(command.size()), unused,
                                         &unusedLength);
  }
  // Runs a read-only exchange (mode 2). The buffer is prefilled with 0xCC so that bytes the call
  // never wrote stand out. The call must report exactly the length asked for, filler included.
  uint32_t read(std::vector<uint8_t>* reply, uint32_t length, const _deviceContext* ctx = nullptr) {
    _deviceContext c{};
    if (ctx) c = *ctx;
    c.mode = 2;
    reply->assign(length, 0xCC);
    uint32_t replyLength = length;
    std::vector<uint8_t> command = readBlock();
    uint32_t rc = MassStorage_SendCmd_Ex_Libusb(m_handle, &c, command.data(), 17, reply->data(), &replyLength);
    EXPECT_EQ(replyLength, length);
    return rc;
  }

  UMockdevTestbed* m_bed = nullptr;
  SimFpModule m_module;
  // Each emulated device hands its SCSI commands to m_scsi, which passes the data on to the
  // simulated module. m_module is declared first so that it is constructed before m_scsi is given
  // its address.
  SimVendorScsi m_scsi{&m_module};
  std::vector<std::unique_ptr<SimBotDevice>> m_devices;
  void* m_handle = nullptr;
};

// Three devices share the bus. Only the Bulk-Only device with type 24's ids is listed under 24.
// The 0x0D06 product is listed under 50, with its interface number 1 in the last field of the
// path. Nothing matches 108.
TEST_F(MassStorageBot, EnumerationListsBulkOnlyInterfacesOfTheTypesPair) {
  SimBotLayout good;  // the pair of type 24
  add(good);
  SimBotLayout uas = good;  // same pair, but not Bulk-Only
  uas.address = 6;
  uas.protocol = 0x62;
  add(uas);
  SimBotLayout other = good;  // Bulk-Only, another product
  other.address = 7;
  other.pid = 0x0D06;  // type 50
  other.interfaceNumber = 1;
  add(other);

  char list[256];
  uint32_t length = sizeof list, count = 0;
  ASSERT_EQ(MassStorage_EnumDevice_Libusb_24(nullptr, list, &length, &count), DEVIO_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(list, "0002:0005:00");
  EXPECT_EQ(length, 14u);  // the path, its NUL and the closing NUL
  ASSERT_EQ(MassStorage_EnumDevice_Libusb_50(nullptr, list, &length, &count), DEVIO_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(list, "0002:0007:01");
  ASSERT_EQ(MassStorage_EnumDevice_Libusb_108(nullptr, list, &length, &count), DEVIO_OK);
  EXPECT_EQ(count, 0u);

  void* h = nullptr;
  // The device at address 6 exists but is not Bulk-Only, so the connect fails. An empty path is
  // refused as a bad argument. In both cases h is left null.
  EXPECT_EQ(MassStorage_Connect_Ex_Libusb("0002:0006:00", nullptr, &h), DEVIO_ERR_UNKOWN);
  EXPECT_EQ(MassStorage_Connect_Ex_Libusb("", nullptr, &h), DEVIO_ERR_ARGUMENTBAD);
  EXPECT_EQ(h, nullptr);
}

TEST_F(MassStorageBot, FirstExchangeTakesTheInterfaceFromTheKernelDriverAndDisconnectGivesItBack) {
  // The kernel driver holds the interface, so the first claim is refused once as busy. The driver
  // is then detached and the claim repeated before any wrapper is sent.
  SimBotDevice* d = addConnected(true);
  ASSERT_EQ(write(kA1Frame), DEVIO_OK);
  EXPECT_EQ(d->busyRefusals(), 1u);
  EXPECT_EQ(d->detaches(), 1u);
  EXPECT_FALSE(d->driverBound());

  auto w = d->wrappers();
  ASSERT_EQ(w.size(), 1u);  // the refused wrapper never reached the device
  std::vector<uint8_t> want = {'U', 'S', 'B', 'C'};
  // The expected 31-byte command wrapper holds: the signature, tag 1, a data length equal to the
  // frame size, flags 0 for host-to-device, LUN 0, block length 16, the block's command bytes,
  // then zeros.
  for (auto v : {le32(1), le32(static_cast<uint32_t>(kA1Frame.size()))}) want.insert(want.end(), v.begin(), v.end());
  want.insert(want.end(), {0x00, 0x00, 16, 0xEF, 0x01});
  want.resize(31, 0x00);
  EXPECT_EQ(w[0].raw, want);
  auto cmds = m_scsi.history();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].dataOut, kA1Frame);

  // Disconnecting releases the interface and reattaches the kernel driver that the connection
  // detached. m_handle is cleared so that TearDown does not disconnect a second time.
  ASSERT_EQ(MassStorage_DisConnect_Ex_Libusb(m_handle, nullptr), DEVIO_OK);
  m_handle = nullptr;
  EXPECT_EQ(d->releases(), 1u);
  EXPECT_EQ(d->attaches(), 1u);
  EXPECT_TRUE(d->driverBound());
}

TEST_F(MassStorageBot, TagsCountUpAndTheReadCarriesItsLengthAndLun) {
  SimBotDevice* d = addConnected(false);
  ASSERT_EQ(write(kA1Frame), DEVIO_OK);
  _deviceContext ctx{};
  // lunValid makes the driver take lun from the context. Without it the wrapper carries LUN 0, as
  // the write's wrapper does.
  ctx.lunValid = 1;
  ctx.lun = 3;
  std::vector<uint8_t> reply;
  ASSERT_EQ(read(&reply, 1000, &ctx), DEVIO_OK);
  EXPECT_EQ(reply[0], 0xEF);
  EXPECT_EQ(reply[7], 39);  // A1 answers a return byte and 38 bytes
  EXPECT_EQ(reply[50], 0x00);  // filler after the frame

  auto w = d->wrappers();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].tag, 1u);
  EXPECT_EQ(w[0].lun, 0u);
  EXPECT_EQ(w[1].tag, 2u);
  // The first exchange took tag 1, so the read carries tag 2. Flags 0x80 marks a device-to-host
  // data phase. The requested 1000 bytes appear both as dataLength and, little-endian, at wrapper
  // bytes 8 to 11.
  EXPECT_EQ(w[1].flags, 0x80);
  EXPECT_EQ(w[1].lun, 3u);
  EXPECT_EQ(w[1].dataLength, 1000u);
  EXPECT_EQ(std::vector<uint8_t>(w[1].raw.begin() + 8, w[1].raw.begin() + 12), le32(1000));
  const std::vector<uint8_t> rb = readBlock();
  // The wrapper's command block is the read block without its leading length byte.
  EXPECT_EQ(w[1].cdb, std::vector<uint8_t>(rb.begin() + 1, rb.end()));
}

TEST_F(MassStorageBot, StatusWrapperDecidesTheResult) {
  SimBotDevice* d = addConnected(false);
  // Each fault shapes the status wrapper: a tag other than the command's, status 1, or status 2.
  // Each maps to its own error code, the same one for a write and for a read.
  struct Case {
    const char* what;
    SimBotFaults faults;
    uint32_t code;
  };
  SimBotFaults tag;
  tag.wrongTag = 1;
  SimBotFaults failed;
  failed.status = 1;
  SimBotFaults phase;
  phase.status = 2;
  const Case cases[] = {{"wrong tag", tag, DEVIO_ERR_RECEIVE_DATA_INVALID},
                        {"command failed", failed, DEVIO_ERR_COMMAND_INVALID},
                        {"phase error", phase, DEVIO_ERR_COMMUNICATE_FAIL}};
  for (const Case& c : cases) {
    d->setFaults(c.faults);
    EXPECT_EQ(write(kA1Frame), c.code) << "write, " << c.what;
    // The faults are set again before the read so that it meets the same fault as the write.
    d->setFaults(c.faults);
    std::vector<uint8_t> reply;
    EXPECT_EQ(read(&reply, 64), c.code) << "read, " << c.what;
  }
  // A command the module fails is reported by the device as status 1.
  d->setFaults({});
  // failNext makes the simulated SCSI layer fail the next command.
  m_scsi.failNext(1);
  EXPECT_EQ(write(kA1Frame), DEVIO_ERR_COMMAND_INVALID);
}

// stallX = n makes the device stall that endpoint n times in a row. clearedHalts records each
// endpoint whose halt the driver cleared: 0x02 is the OUT endpoint that takes the wrapper and
// data, and 0x81 is the IN endpoint that gives data and status.
TEST_F(MassStorageBot, HaltedEndpointsAreClearedAndTheTransferRepeatedFiveTimesAtMost) {
  SimBotDevice* d = addConnected(false);
  struct Case {
    const char* what;
    SimBotFaults faults;
    bool read;
    uint32_t code;
    std::vector<uint8_t> cleared;
  };
  SimBotFaults cbw2, cbw5, data1, in4, in5, readIn2;
  cbw2.stallCbw = 2;
  cbw5.stallCbw = 5;
  data1.stallDataOut = 1;
  in4.stallIn = 4;
  in5.stallIn = 5;
  readIn2.stallIn = 2;
  // Up to four stalls in a row are cleared and retried to success; the fifth ends the exchange.
  // The error is DEVIO_ERR_COMMUNICATE_FAIL when the status phase stalls and DEVIO_ERR_UNKOWN when
  // the wrapper does.
  const Case cases[] = {
      {"wrapper stalls twice", cbw2, false, DEVIO_OK, {0x02, 0x02}},
      {"data-out stalls once", data1, false, DEVIO_OK, {0x02}},
      {"status stalls four times", in4, false, DEVIO_OK, {0x81, 0x81, 0x81, 0x81}},
      {"read phase stalls twice", readIn2, true, DEVIO_OK, {0x81, 0x81}},
      {"status stalls five times", in5, false, DEVIO_ERR_COMMUNICATE_FAIL, {0x81, 0x81, 0x81, 0x81, 0x81}},
      {"wrapper stalls five times", cbw5, false, DEVIO_ERR_UNKOWN, {0x02, 0x02, 0x02, 0x02, 0x02}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    d->setFaults(c.faults);
    std::vector<uint8_t> reply;
    // A read needs a reply waiting in the module, so a clean write comes first.
    if (c.read) {
      ASSERT_EQ(write(kA1Frame), DEVIO_OK);
    }
    EXPECT_EQ(c.read ? read(&reply, 100) : write(kA1Frame), c.code) << c.what;
    auto cleared = d->clearedHalts();
    // clearedHalts accumulates across cases, and seen skips the entries of earlier cases, so each
    // case checks only the halts it caused itself.
    EXPECT_EQ(std::vector<uint8_t>(cleared.begin() + static_cast<long>(seen), cleared.end()), c.cleared) << c.what;
    seen = cleared.size();
  }
}

TEST_F(MassStorageBot, ShortDataPhaseWaitsForTheFullLengthUntilTheTimeOut) {
  SimBotDevice* d = addConnected(false);
  ASSERT_EQ(write(kA1Frame), DEVIO_OK);
  SimBotFaults f;
  // The device sends only 10 of the 1000 bytes asked for. Instead of returning a short read, the
  // driver keeps waiting for the rest until the context's time-out of 300 runs out.
  f.shortData = 10;
  d->setFaults(f);
  _deviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 300;
  std::vector<uint8_t> reply;
  EXPECT_EQ(read(&reply, 1000, &ctx), DEVIO_ERR_TIMEOUT);
}

TEST_F(MassStorageBot, MalformedExchangesAreRefusedBeforeAnyWrapper) {
  SimBotDevice* d = addConnected(false);
  uint8_t reply[16];
  // zero declares no command bytes, seventeen declares 17 command bytes, and readWithData puts a
  // data byte after a read block.
  std::vector<uint8_t> zero = {0}, seventeen(18, 0), readWithData = readBlock();
  seventeen[0] = 17;
  readWithData.push_back(0x55);
  struct Case {
    const char* what;
    int mode;  // -1: no context
    const std::vector<uint8_t>* command;
    bool withReply;
    uint32_t replyLength;
    uint32_t code;
  };
  std::vector<uint8_t> wb = writeBlock(), rb = readBlock();
  // Each case breaks one check before anything reaches the device: the mode, the reply buffer that
  // a write needs on this path, the block length, data on a read, or a reply length of 102401,
  // which lies over the receive buffer.
  const Case cases[] = {
      {"no context", -1, &wb, true, 4, DEVIO_ERR_CALL_NOT_SUPPORTED},
      {"mode 0", 0, &wb, true, 4, DEVIO_ERR_CALL_NOT_SUPPORTED},
      {"write without a reply buffer", 1, &wb, false, 0, DEVIO_ERR_ARGUMENTBAD},
      {"empty block", 1, &zero, true, 4, DEVIO_ERR_ARGUMENTBAD},
      {"17-byte block", 1, &seventeen, true, 4, DEVIO_ERR_ARGUMENTBAD},
      {"read command with data", 2, &readWithData, true, 4, DEVIO_ERR_ARGUMENTBAD},
      {"read over the receive buffer", 2, &rb, true, 102401, DEVIO_ERR_ARGUMENTBAD},
  };
  for (const Case& c : cases) {
    _deviceContext ctx{};
    ctx.mode = static_cast<uint32_t>(c.mode);
    uint32_t len = c.replyLength;
    EXPECT_EQ(MassStorage_SendCmd_Ex_Libusb(m_handle, c.mode < 0 ? nullptr : &ctx, c.command->data(),
                                            static_cast<uint32_t>(c.command->size()), c.withReply ? reply : nullptr,
                                            c.withReply ? &len : nullptr),
              c.code)
        << c.what;
  }
  EXPECT_TRUE(d->wrappers().empty());
}

TEST_F(MassStorageBot, ModuleLinkExchangesFramesThroughTheDispatch) {
  // devType 24 makes DeviceIo_Connect_Ex open the path through the libusb Bulk-Only driver, so the
  // module link runs over the same emulated device.
  SimBotLayout l;
  SimBotDevice* d = add(l);
  _DEV_ENUM_ELEMENT rec{};
  rec.devType = static_cast<_DEV_DEVTYPE>(24);
  std::strcpy(rec.path, l.path().c_str());
  void* dev = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &dev), DEVIO_OK);
  BaseAPIEx_VeltorModule link;
  CmdSet_SModule req, rep;
  ASSERT_EQ(req.compose(0xA1, nullptr, 0), COS_OK);
  ASSERT_EQ(rep.resetInData(), COS_OK);
  // sendCommand first writes the A1 frame, then reads the answer. The write's wrapper carries the
  // 11-byte frame, and the read's wrapper asks for 1000 bytes.
  EXPECT_EQ(link.sendCommand(dev, nullptr, nullptr, nullptr, nullptr, &req, &rep), COS_OK);
  EXPECT_EQ(rep.m_returnByte, 0x00);
  EXPECT_EQ(rep.m_length, 38u);
  auto w = d->wrappers();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].dataLength, 11u);
  EXPECT_EQ(w[1].dataLength, 1000u);
  EXPECT_EQ(DeviceIo_DisConnect_Ex(dev, nullptr), DEVIO_OK);
}

}  // namespace
