// Framings of the Bluetooth e-wallet link and of the TF-card secure element
// and block store, and the transports that carry them.
#include <gtest/gtest.h>

#include <vector>

#include "BaseAPIEx_Bluetooth.h"
#include "BaseAPIEx_CCore.h"
#include "BaseAPIEx_CCoreCryptStore.h"
#include "CmdProtocal_Bluetooth.h"
#include "CmdProtocal_CCore.h"
#include "CmdProtocal_CCoreCryptStore.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "ScriptedTransport.h"
#include "TestWireData.h"

namespace {

using kosim::Bytes;
using kosim::ScriptedTransport;

// Copies the reply that unwrap left in the set: m_length bytes starting at m_inData.
Bytes replyData(const CmdSet& set) { return Bytes(set.m_inData, set.m_inData + set.m_length); }

// Frames one set into a 256-byte buffer. On success the buffer is cut to the written length; on
// failure it is emptied and the code is left in *code. Both context arguments are null throughout
// these tests.
Bytes wrap(CmdProtocal& framing, const CmdSet& set, uint32_t* code) {
  Bytes out(256);
  uint64_t length = out.size();
  *code = framing.wrapCmd(nullptr, nullptr, &set, out.data(), &length);
  out.resize(*code == COS_OK ? length : 0);
  return out;
}

TEST(CmdProtocalBluetooth, WrapsEachCarriedSet) {
  CmdProtocal_Bluetooth framing;
  uint32_t code = 0;

  CmdSet_SModule command;
  ASSERT_EQ(command.compose(0xA1, nullptr, 0), COS_OK);
  // A module set composed from 0xA1 with no data frames to the bytes of the module/a1_frame
  // fixture.
  EXPECT_EQ(wrap(framing, command, &code), wireData("module/a1_frame"));
  EXPECT_EQ(code, COS_OK);

  // A caller-built frame gets its CRC appended.
  const Bytes built = wireData("module/a1_passthrough");
  CmdSet_SModuleBin bin;
  bin.compose(built.data(), built.size());
  // The passthrough route yields the same wire bytes as the composed one, so the two fixtures
  // differ only by the CRC.
  EXPECT_EQ(wrap(framing, bin, &code), wireData("module/a1_frame"));

  const Bytes raw{0x10, 0x20, 0x30};
  CmdSet_BinStream stream;
  stream.compose(raw.data(), raw.size());
  // A binary stream goes out unchanged, with no header or CRC added.
  EXPECT_EQ(wrap(framing, stream, &code), raw);

  CmdSet_UKeyEx foreign;
  wrap(framing, foreign, &code);
  // A set the link does not carry, here an extended APDU, is refused with
  // COS_ERR_CMDSET_NOT_SUPPORT.
  EXPECT_EQ(code, COS_ERR_CMDSET_NOT_SUPPORT);
  uint8_t out[4];
  uint64_t length = sizeof out;
  // A null set or a null length pointer is refused before any framing.
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, nullptr, out, &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &stream, out, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST(CmdProtocalBluetooth, ModuleFrameRepliesAreRefused) {
  CmdProtocal_Bluetooth framing;
  // A well-formed module-frame reply: return byte 00, CRC 00 00.
  const Bytes frame{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  CmdSet_SModule module;
  ASSERT_EQ(module.resetInData(), COS_OK);
  // The module-set form of a reply is refused even when well formed; a one-byte reply is refused
  // the same way.
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, frame.data(), frame.size(), &module), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, frame.data(), 1, &module), COS_ERR_RECEIVE_DATA_INVALID);
  // Null data and a null target set are argument errors, distinct from invalid reply data.
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, nullptr, 0, &module), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, frame.data(), frame.size(), nullptr), COS_ERR_ARGUMENTBAD);

  // The caller-built form is checked and handed back without its CRC.
  CmdSet_SModuleBin bin;
  ASSERT_EQ(bin.resetInData(), COS_OK);
  const Bytes good = wireData("module/a1_frame");
  ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), &bin), COS_OK);
  EXPECT_EQ(replyData(bin), Bytes(good.begin(), good.end() - 2));
  Bytes badCrc = good;
  badCrc.back() ^= 0x01;
  // Flipping one bit of the last CRC byte makes the check fail.
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, badCrc.data(), badCrc.size(), &bin), COS_ERR_RECEIVE_DATA_INVALID);
  // A reply cut to 10 bytes is reported as an argument error, unlike the corrupt CRC, which gives
  // invalid data.
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, good.data(), 10, &bin), COS_ERR_ARGUMENTBAD);

  CmdSet_BinStream stream;
  ASSERT_EQ(stream.resetInData(), COS_OK);
  ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), &stream), COS_OK);
  // The stream set receives the reply whole, CRC included, with no check.
  EXPECT_EQ(replyData(stream), good);
}

TEST(CmdProtocalCCore, BareExtendedApdus) {
  CmdProtocal_CCore framing;
  uint32_t code = 0;
  CmdSet_UKeyEx apdu;
  apdu.compose(0x00, 0xB0, 0x00, 0x00, 0x100);
  // This framing adds nothing to the extended APDU: Le 0x100 is written 00 01 00 straight after
  // the header.
  EXPECT_EQ(wrap(framing, apdu, &code), (Bytes{0x00, 0xB0, 0x00, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(code, COS_OK);

  CmdSet_UKeyEx reply;
  ASSERT_EQ(reply.resetInData(), COS_OK);
  const Bytes ok{0x90, 0x00};
  // The last two bytes become m_status, read big-endian, and any bytes before them become the
  // reply data; a bare 90 00 gives status 0x9000 and length 0.
  ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, ok.data(), ok.size(), &reply), COS_OK);
  EXPECT_EQ(reply.m_status, 0x9000);
  EXPECT_EQ(reply.m_length, 0u);
  const Bytes data{0x01, 0x02, 0x6A, 0x82};
  ASSERT_EQ(reply.resetInData(), COS_OK);
  ASSERT_EQ(framing.unwrapCmd(nullptr, nullptr, data.data(), data.size(), &reply), COS_OK);
  EXPECT_EQ(reply.m_status, 0x6A82);
  EXPECT_EQ(replyData(reply), (Bytes{0x01, 0x02}));
  // A single byte cannot hold a status word and is refused.
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, ok.data(), 1, &reply), COS_ERR_RECEIVE_DATA_INVALID);

  CmdSet_SModule foreign;
  wrap(framing, foreign, &code);
  EXPECT_EQ(code, COS_ERR_CMDSET_NOT_SUPPORT);
}

TEST(CmdProtocalCCoreCryptStore, CarriesNoSet) {
  CmdProtocal_CCoreCryptStore framing;
  CmdSet_BinStream stream;
  uint8_t out[4];
  uint64_t length = sizeof out;
  // This framing carries no set at all. Wrap and unwrap both refuse with
  // COS_ERR_CMDSET_NOT_SUPPORT, and null sets give COS_ERR_ARGUMENTBAD. It also has no sync byte
  // length and an empty name.
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, &stream, out, &length), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(framing.wrapCmd(nullptr, nullptr, nullptr, out, &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, out, 1, &stream), COS_ERR_CMDSET_NOT_SUPPORT);
  EXPECT_EQ(framing.unwrapCmd(nullptr, nullptr, out, 1, nullptr), COS_ERR_ARGUMENTBAD);
  uint64_t sync = 0;
  EXPECT_EQ(framing.getSyncByteLen(&sync), COS_ERR_NOT_SUPPORTED);
  EXPECT_STREQ(framing.getName(), "");
}

TEST(TFCardTransports, ExchangesThroughTheTransportLayer) {
  ScriptedTransport dev;
  ASSERT_EQ(dev.connect(), DEVIO_OK);

  BaseAPIEx_CCore element;
  ProtocalParam_CCore params;
  CmdSet_UKeyEx apdu, reply;
  apdu.compose(0x00, 0x84, 0x00, 0x00, 0x08);
  ASSERT_EQ(reply.resetInData(), COS_OK);
  // The scripted device expects exactly the seven APDU bytes and answers with two data bytes plus
  // status 90 00. The exchange must happen in a single call that both writes and reads.
  dev.expect({0x00, 0x84, 0x00, 0x00, 0x00, 0x00, 0x08}).reply({0x11, 0x22, 0x90, 0x00});
  ASSERT_EQ(element.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, &apdu, &reply), COS_OK);
  EXPECT_EQ(reply.m_status, 0x9000);
  EXPECT_EQ(replyData(reply), (Bytes{0x11, 0x22}));
  ASSERT_EQ(dev.calls().size(), 1u);
  EXPECT_TRUE(dev.calls()[0].wrote && dev.calls()[0].read);
  // A timeout from the transport layer comes back as COS_ERR_DEV_TIMEOUT.
  dev.expectAny().fail(DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(element.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, &apdu, &reply),
            COS_ERR_DEV_TIMEOUT);

  // The block store hands the caller's context (the sector request) on, with no bytes.
  dev.clear();
  BaseAPIEx_CCoreCryptStore store;
  ProtocalParam_CCoreCryptStore storeParams;
  _cosDeviceContext ctx{};
  ctx.mode = 1;
  ctx.command = 3;
  // The store's call writes nothing. ctx.command (3) is passed on as the call's command, and null
  // sets are accepted for this transport.
  dev.expect({});
  ASSERT_EQ(store.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &storeParams, nullptr, nullptr), COS_OK);
  ASSERT_EQ(dev.calls().size(), 1u);
  EXPECT_EQ(dev.calls()[0].command, 3u);
  // The script must be fully used with no recorded errors.
  EXPECT_TRUE(dev.done());
  EXPECT_TRUE(dev.errors().empty());
}

TEST(BluetoothTransport, NoDeviceConnects) {
  // Type 15 stands in the transport table with the Bluetooth operations.
  _DEV_ENUM_ELEMENT record{};
  record.devType = static_cast<_DEV_DEVTYPE>(15);
  // With a MAC-style path the connect call reports itself unsupported and leaves the handle null.
  std::snprintf(record.path, sizeof record.path, "%s", "00:11:22:33:44:55");
  void* handle = nullptr;
  EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DEVIO_ERR_CALL_NOT_SUPPORTED);
  EXPECT_EQ(handle, nullptr);

  // Handed a device of another transport, the link frames and unframes as usual.
  ScriptedTransport dev;
  ASSERT_EQ(dev.connect(), DEVIO_OK);
  BaseAPIEx_Bluetooth link;
  ProtocalParam_Bluetooth params;
  const Bytes raw{0x01, 0x02};
  CmdSet_BinStream out, in;
  out.compose(raw.data(), raw.size());
  ASSERT_EQ(in.resetInData(), COS_OK);
  // The link writes the stream bytes unchanged and returns the one-byte reply as is, the same as
  // the stream framing shown above.
  dev.expect(raw).reply({0x03});
  ASSERT_EQ(link.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &params, &out, &in), COS_OK);
  EXPECT_EQ(replyData(in), Bytes{0x03});
  EXPECT_TRUE(dev.done());
}

}  // namespace
