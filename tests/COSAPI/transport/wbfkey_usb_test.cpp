// The WBF key link end to end: library codes from a simulated module on an
// emulated USB bus, through the device I/O dispatch and the libusb transport.
#include <gtest/gtest.h>

#include <string>

#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "CmdSet_SModule.h"
#include "DeviceIo.h"
#include "ProtocalParam_WBFKey.h"
#include "RecvParser_SModule.h"
#include "SimUsbTestbed.h"
#include "TestHex.h"
#include "TestWireData.h"

namespace {
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

const SimBytes kKey = hex("00112233445566778899AABBCCDDEEFF");
const SimBytes kIv = hex("0F0E0D0C0B0A09080706050403020100");

class WbfUsb : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper"; }
  void TearDown() override {
    if (m_handle) {
      EXPECT_EQ(DeviceIo_DisConnect_Ex(m_handle, nullptr), DEVIO_OK);
    }
  }

  /* Enumerates and connects the one simulated module like the library does. */
  void start(SimModuleConfig cfg) {
    SimUsbDevice* dev = m_bed.addModule(cfg);
    ASSERT_NE(dev, nullptr);
    m_module = m_bed.moduleOf(dev);
    _DEV_ENUM_ELEMENT records[4];
    uint32_t count = 4;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, records, &count), DEVIO_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::string(records[0].path), dev->path());
    ASSERT_EQ(DeviceIo_Connect_Ex(&records[0], nullptr, &m_handle), DEVIO_OK);
    m_a1.compose(0xA1, nullptr, 0);
  }

  /* A1 through the link; the library code of the exchange, or of the module's return byte. */
  uint32_t a1(const _cosDeviceContext* ctx = nullptr) {
    m_reply.resetInData();
    uint32_t rc = m_link.sendCommand(m_handle, ctx, m_link.cryptInForce(), nullptr, &m_params, &m_a1, &m_reply);
    return rc != COS_OK ? rc : RecvParser_SModule::receiveData2COSRet(m_reply.m_returnByte);
  }

  SimUsbTestbed m_bed;
  SimFpModule* m_module = nullptr;
  void* m_handle = nullptr;
  BaseAPIEx_WBFKey m_link;
  ProtocalParam_WBFKey m_params;
  CmdSet_SModule m_a1, m_reply;
};
}  // namespace

TEST_F(WbfUsb, PlainCommandComesBackAsALibraryCode) {
  SimModuleConfig cfg;
  cfg.serial = "E2E-PLAIN";
  cfg.version = hex("07 00 01 02");
  start(cfg);
  ASSERT_EQ(a1(), COS_OK);
  ASSERT_EQ(m_reply.m_length, 38u);
  EXPECT_EQ(SimBytes(m_reply.m_inData, m_reply.m_inData + 4), hex("07 00 01 02"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m_reply.m_inData) + 6), "E2E-PLAIN");
  auto h = m_module->history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(SimToHex(h[0].wire), spacedHex(wireData("module/a1_wrapped")));

  // A command the module does not know: its return byte maps to a library code.
  CmdSet_SModule unknown;
  unknown.compose(0x3C, nullptr, 0);
  m_reply.resetInData();
  ASSERT_EQ(m_link.sendCommand(m_handle, nullptr, nullptr, nullptr, &m_params, &unknown, &m_reply), COS_OK);
  EXPECT_EQ(RecvParser_SModule::receiveData2COSRet(m_reply.m_returnByte), COS_ERR_COMMAND_INVALID);

  // A reply set without a buffer takes the return byte and the data length.
  CmdSet_SModule bare;
  ASSERT_EQ(m_link.sendCommand(m_handle, nullptr, nullptr, nullptr, &m_params, &m_a1, &bare), COS_OK);
  EXPECT_EQ(bare.m_returnByte, 0x00);
  EXPECT_EQ(bare.m_length, 38u);
  EXPECT_EQ(bare.m_inData, nullptr);
}

TEST_F(WbfUsb, CommandUnderASessionKey) {
  SimModuleConfig cfg;
  cfg.sessionKey = kKey;
  cfg.sessionIv = kIv;
  cfg.serial = "E2E-KEYED";
  start(cfg);
  ASSERT_EQ(m_link.session().setIV(kIv.data(), 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
  ASSERT_EQ(m_link.session().setKey(kKey.data(), 16, CmdCryptParam::ALG_SM4, CmdCryptParam::MODE_CBC), COS_OK);
  ASSERT_EQ(a1(), COS_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m_reply.m_inData) + 6), "E2E-KEYED");
  auto h = m_module->history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_TRUE(h[0].enciphered);
  EXPECT_EQ(h[0].command, 0xA1);
}

TEST_F(WbfUsb, FaultsGiveTheirCodes) {
  start(SimModuleConfig{});
  _cosDeviceContext ctx{};
  ctx.timeoutValid = 1;
  ctx.timeout = 200;
  struct Case {
    const char* what;
    void (*arm)(SimFaults&);
    uint32_t want;
    bool leftovers;  // the rest of a split reply waits in the device
  } cases[] = {
      {"no reply", [](SimFaults& f) { f.noReply = 1; }, COS_ERR_DEV_TIMEOUT, false},
      {"damaged CRC", [](SimFaults& f) { f.badCrc = 1; }, COS_ERR_RECEIVE_DATA_INVALID, false},
      {"wrong magic", [](SimFaults& f) { f.badMagic = 1; }, COS_ERR_RECEIVE_DATA_INVALID, false},
      {"reply in pieces", [](SimFaults& f) { f.split = 1; }, COS_ERR_RECEIVE_DATA_INVALID, true},
      {"healthy again", [](SimFaults&) {}, COS_OK, false},
      {"device vanished", [](SimFaults& f) { f.vanish = 1; }, COS_ERR_UNKOWN, false},
  };
  for (const auto& c : cases) {
    m_module->update([&](SimFpModule& m) { c.arm(m.config().faults); });
    EXPECT_EQ(a1(&ctx), c.want) << c.what;
    _cosDeviceContext drain{};
    drain.mode = 2;
    drain.timeoutValid = 1;
    drain.timeout = 100;
    for (int i = 0; c.leftovers && i < 20; ++i) {
      m_reply.resetInData();
      if (m_link.sendInput(m_handle, &drain, nullptr, nullptr, &m_params, &m_reply) == COS_ERR_DEV_TIMEOUT) break;
    }
  }
}
