// The serial lock-module link: packets and checksums of the framing, pinned
// to the byte examples, and packets read from a pseudo-terminal answered by
// the simulated lock module.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BaseAPIEx_SerialLockFPModule.h"
#include "CmdProtocal_SerialLockFPModule.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_LockModule.h"
#include "CmdSet_LockModuleBin.h"
#include "CmdSet_SModule.h"
#include "COSCommon.h"
#include "DeviceIo.h"
#include "SimLockModule.h"
#include "SimSerialPort.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const char* text) { return SimFromHex(text).value(); }
// The four address bytes of every packet built here; they sit at offsets 2 to 5, right after the
// opening EF 01.
const uint8_t kBroadcast[4] = {0xFF, 0xFF, 0xFF, 0xFF};
// Read deadline of the cases whose module answers.
constexpr uint32_t kAnswerMs = 5000;

// Frames in two passes: a first call with no buffer only reports the packet's length, and a second
// call fills a buffer of that size. If sizing fails, the empty result goes back with *rc holding
// the refusal. Otherwise *rc holds the second call's result.
Bytes wrap(CmdProtocal& framing, const CmdSet& set, uint32_t* rc) {
  uint64_t length = 0;
  *rc = framing.wrapCmd(nullptr, nullptr, &set, nullptr, &length);
  if (*rc != COS_OK) return {};
  Bytes out(length);
  *rc = framing.wrapCmd(nullptr, nullptr, &set, out.data(), &length);
  return out;
}

TEST(LockFraming, PacketsOfTheExamples) {
  CmdProtocal_SerialLockFPModule framing;
  uint32_t rc = 0;
  CmdSet_LockModule command;
  // Command packet: opening, address, identifier 01, a two-byte length of 3 (the code byte plus
  // the two checksum bytes), code 01, then the sum from offset 6: 01 + 00 + 03 + 01 = 0x0005.
  ASSERT_EQ(command.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kBroadcast, 0x01, nullptr, 0), COS_OK);
  EXPECT_EQ(SimToHex(wrap(framing, command, &rc)), "EF 01 FF FF FF FF 01 00 03 01 00 05");
  EXPECT_EQ(rc, COS_OK);

  const Bytes params = hex("04 06");
  // The two parameter bytes follow the code, so the length is 5, and the sum is 01 + 00 + 05 + 0E
  // + 04 + 06 = 0x001E.
  ASSERT_EQ(command.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kBroadcast, 0x0E, params.data(), 2), COS_OK);
  EXPECT_EQ(SimToHex(wrap(framing, command, &rc)), "EF 01 FF FF FF FF 01 00 05 0E 04 06 00 1E");

  const Bytes data = hex("AA BB");
  CmdSet_LockModule dataPacket;
  // A data packet carries no code byte, so 0x99 never reaches the wire. The length is 4 (two data
  // bytes plus the checksum), and the sum is 02 + 00 + 04 + AA + BB = 0x016B.
  dataPacket.compose_package(CmdSet_LockModule::PACKAGE_DATA, kBroadcast, 0x99, data.data(), 2);
  EXPECT_EQ(SimToHex(wrap(framing, dataPacket, &rc)), "EF 01 FF FF FF FF 02 00 04 AA BB 01 6B");
  // Same data under identifier 08: 08 + 00 + 04 + AA + BB = 0x0171, so only the identifier and the
  // sum change.
  dataPacket.compose_package(CmdSet_LockModule::PACKAGE_END_OF_DATA, kBroadcast, 0, data.data(), 2);
  EXPECT_EQ(SimToHex(wrap(framing, dataPacket, &rc)), "EF 01 FF FF FF FF 08 00 04 AA BB 01 71");

  CmdSet_LockModule bad;
  // Five is no package type the framing encodes, so it refuses at the sizing call.
  bad.compose_package(static_cast<CmdSet_LockModule::_PackageType>(5), kBroadcast, 0x01, nullptr, 0);
  wrap(framing, bad, &rc);
  EXPECT_EQ(rc, COS_ERR_NOT_SUPPORTED);

  // Caller-built: the framing appends the sum from offset 6.
  const Bytes built = hex("EF 01 FF FF FF FF 01 00 03 01");
  CmdSet_LockModuleBin bin;
  bin.compose(built.data(), built.size());
  EXPECT_EQ(SimToHex(wrap(framing, bin, &rc)), "EF 01 FF FF FF FF 01 00 03 01 00 05");
  // Eight bytes stop inside the two-byte length field, too short for the framing to sum anything.
  bin.compose(built.data(), 8);
  wrap(framing, bin, &rc);
  EXPECT_EQ(rc, COS_ERR_ARGUMENTBAD);

  // The simulator's own codec agrees.
  SimLockPacket p;
  p.payload = {0x01};
  EXPECT_EQ(SimToHex(SimLockPacket::build(p)), "EF 01 FF FF FF FF 01 00 03 01 00 05");
}

TEST(LockFraming, ReceivedPackets) {
  CmdProtocal_SerialLockFPModule framing;
  struct Case {
    const char* what;
    const char* bytes;
    uint32_t rc;
    uint32_t type;
    uint8_t code;
    const char* data;
  } cases[] = {
      {"acknowledgement", "EF 01 FF FF FF FF 07 00 03 00 00 0A", COS_OK, 4, 0x00, ""},
      {"ack with data", "EF 01 12 34 56 78 07 00 05 09 AB CD 01 8D", COS_OK, 4, 0x09, "AB CD"},
      {"data packet", "EF 01 FF FF FF FF 02 00 04 AA BB 01 6B", COS_OK, 2, 0x00, "AA BB"},
      {"end of data", "EF 01 FF FF FF FF 08 00 04 AA BB 01 71", COS_OK, 3, 0x00, "AA BB"},
      {"checksum changed", "EF 01 FF FF FF FF 07 00 03 00 00 0B", COS_ERR_RECEIVE_DATA_INVALID, 0, 0, ""},
      {"wrong opening", "EF 02 FF FF FF FF 07 00 03 00 00 0A", COS_ERR_RECEIVE_DATA_INVALID, 0, 0, ""},
      {"unknown identifier", "EF 01 FF FF FF FF 05 00 03 00 00 08", COS_ERR_RECEIVE_DATA_INVALID, 0, 0, ""},
      {"too short", "EF 01 FF FF FF FF 07 00 02 00", COS_ERR_RECEIVE_DATA_INVALID, 0, 0, ""},
      // L = 2 leaves no room for the acknowledgement's code byte.
      {"length too small for the identifier", "EF 01 FF FF FF FF 07 00 02 00 09 00", COS_ERR_RECEIVE_DATA_INVALID, 0,
       0, ""},
      {"length beyond the bytes", "EF 01 FF FF FF FF 07 00 09 00 00 0A", COS_ERR_RECEIVE_DATA_INVALID, 0, 0, ""},
      {"length below its own size", "EF 01 FF FF FF FF 07 00 01 00 08 00", COS_ERR_RECEIVE_DATA_INVALID, 0, 0, ""},
  };
  // Identifiers map to package types as 07 to 4, 02 to 2 and 08 to 3. In the ack with data, the
  // first byte after the length is the code: 07 + 00 + 05 + 09 + AB + CD = 0x018D, with the
  // address outside the sum. The "unknown identifier" bytes carry a correct sum (05 + 03 = 08), so
  // only the identifier is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes in = hex(c.bytes);
    CmdSet_LockModule reply;
    EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &reply), c.rc);
    // A refused packet leaves nothing to compare.
    if (c.rc != COS_OK) continue;
    EXPECT_EQ(static_cast<uint32_t>(reply.m_packageType), c.type);
    EXPECT_EQ(reply.m_code, c.code);
    EXPECT_EQ(reply.m_data, hex(c.data));
    // The address is taken from the packet, including a non-broadcast one.
    EXPECT_EQ(0, std::memcmp(reply.m_address, in.data() + 2, 4));
  }

  const Bytes ack = hex("EF 01 FF FF FF FF 07 00 03 00 00 0A");
  CmdSet_LockModuleBin bin;
  bin.resetInData();
  // The binary set receives the packet without its two checksum bytes, after the sum has been
  // checked.
  ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, ack.data(), ack.size(), &bin), COS_OK);
  EXPECT_EQ(SimToHex(Bytes(bin.m_inData, bin.m_inData + bin.m_length)), "EF 01 FF FF FF FF 07 00 03 00");
  // Ten bytes hold no checksum, and this set calls that a bad argument, while the stream set below
  // calls an eleven-byte packet invalid data.
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, ack.data(), 10, &bin), COS_ERR_ARGUMENTBAD);
  CmdSet_BinStream stream;
  stream.resetInData();
  // The stream set keeps all twelve bytes, checksum included.
  ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, ack.data(), ack.size(), &stream), COS_OK);
  EXPECT_EQ(stream.m_length, 12u);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, ack.data(), 11, &stream), COS_ERR_RECEIVE_DATA_INVALID);

  CmdSet_SModule foreign;
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, ack.data(), ack.size(), &foreign), COS_ERR_CMDSET_NOT_SUPPORT);
  uint64_t n = 0;
  // The lock opening is only EF 01. Its sync bytes are checked as a pair: one byte is a bad
  // argument, and the byte-at-a-time check is not supported at all.
  EXPECT_EQ(framing.getSyncByteLen(&n), COS_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(framing.checkSyncBytes(ack.data(), 2), COS_OK);
  EXPECT_EQ(framing.checkSyncBytes(ack.data(), 1), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.checkSyncByte(0xEF, 0), COS_ERR_NOT_SUPPORTED);
}

// A simulated lock module on one end of a pseudo-terminal and the link, connected as device type
// 20, on the other. Each frame the link writes is cut by the lock framer and answered from the
// module's handlers unless an override is set.
class SerialLockLink : public ::testing::Test {
 protected:
  void SetUp() override {
    port = SimSerialPort::openPty(SimSerialPort::lockFramer(), SimSerialPort::lockResponder(module));
    ASSERT_TRUE(port);
    _DEV_ENUM_ELEMENT record{};
    record.devType = static_cast<_DEV_DEVTYPE>(20);
    std::strncpy(record.path, port->path().c_str(), sizeof(record.path) - 1);
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &dev), DEVIO_OK);
    // Long enough for a busy machine: the module answers at once, so only
    // the silent module's case waits it out.
    ctx.timeoutValid = 1;
    ctx.timeout = kAnswerMs;
  }
  void TearDown() override {
    if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
  }
  SimLockModule module;
  std::unique_ptr<SimSerialPort> port;
  void* dev = nullptr;
  // Shared by every exchange of a case; a case may shorten its timeout before use.
  _cosDeviceContext ctx{};
  BaseAPIEx_SerialLockFPModule link;
};

TEST_F(SerialLockLink, CommandAndAcknowledgement) {
  const Bytes params = hex("04 06");
  CmdSet_LockModule request;
  request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kBroadcast, 0x0E, params.data(), 2);
  CmdSet_LockModule reply;
  ASSERT_EQ(link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &request, &reply), COS_OK);
  EXPECT_EQ(reply.m_packageType, CmdSet_LockModule::PACKAGE_ACK);
  EXPECT_EQ(reply.m_code, 0x00);
  // Parameters 04 06 to command 0E leave the module's speed code at 6.
  EXPECT_EQ(module.speedCode(), 6);
  ASSERT_EQ(port->frames().size(), 1u);
  EXPECT_EQ(SimToHex(port->frames()[0].bytes), "EF 01 FF FF FF FF 01 00 05 0E 04 06 00 1E");

  // A package type the framing does not know goes nowhere.
  CmdSet_LockModule bad;
  bad.compose_package(static_cast<CmdSet_LockModule::_PackageType>(5), kBroadcast, 0x0E, nullptr, 0);
  // 14 bytes is the first packet alone, so nothing of the refused packet was written.
  EXPECT_EQ(link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &bad, &reply), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(port->received().size(), 14u);
}

TEST_F(SerialLockLink, ReplyWithAWrongOpeningIsRefusedAfterTwoBytes) {
  port->setOverride([](const SimBytes&, SimSerialAnswer& out) {
    out.writes.push_back(hex("EF 02 FF FF FF FF 07 00 03 00 00 0A"));
    return true;
  });
  CmdSet_LockModule request;
  request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kBroadcast, 0x1A, nullptr, 0);
  CmdSet_LockModule reply;
  // Only the two opening bytes are read before the refusal, which is why the following read finds
  // the other ten.
  EXPECT_EQ(link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &request, &reply), COS_ERR_RECEIVE_DATA_INVALID);
  // The rest of the packet is still in the port.
  uint8_t rest[10] = {0};
  uint32_t length = sizeof rest;
  _deviceContext r{};
  // Mode 2 is a plain read of what is in the port, with no write before it.
  r.mode = 2;
  r.timeoutValid = 1;
  r.timeout = kAnswerMs;
  ASSERT_EQ(DeviceIo_SendCmd_Ex(dev, &r, nullptr, 0, rest, &length), DEVIO_OK);
  EXPECT_EQ(SimToHex(Bytes(rest, rest + 10)), "FF FF FF FF 07 00 03 00 00 0A");
}

TEST_F(SerialLockLink, SilenceAndEmptyLengthField) {
  ctx.timeout = 300;
  // Command 1A is taken but never answered, so the exchange ends at the 300 ms deadline.
  module.setHandler(0x1A, [](SimLockModule&, const SimLockRequest&) {
    SimLockReply r;
    r.silent = true;
    return r;
  });
  CmdSet_LockModule request;
  request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kBroadcast, 0x1A, nullptr, 0);
  CmdSet_LockModule reply;
  EXPECT_EQ(link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &request, &reply), COS_ERR_DEV_TIMEOUT);

  // A header whose length field is 00 00 is refused as a bad argument before any body or checksum
  // is looked for.
  port->setOverride([](const SimBytes&, SimSerialAnswer& out) {
    out.writes.push_back(hex("EF 01 FF FF FF FF 07 00 00"));
    return true;
  });
  EXPECT_EQ(link.sendCommand(dev, &ctx, nullptr, nullptr, nullptr, &request, &reply), COS_ERR_ARGUMENTBAD);
}

}  // namespace
