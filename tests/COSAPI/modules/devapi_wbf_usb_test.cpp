// Device management of a vendor-class USB fingerprint module end to end: the
// library's objects over its libusb transport, answered by the simulated
// module on an emulated USB bus.
#include <gtest/gtest.h>

#include <cstring>

#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "CommUtil.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "DeviceIo.h"
#include "FPModulePublicKey.h"
#include "SimSm2.h"
#include "SimUsbTestbed.h"

namespace {
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

/* Transport type of the vendor-class USB modules with the default product id. */
constexpr _DEV_DEVTYPE kUsbModuleType = static_cast<_DEV_DEVTYPE>(30);

class WbfOnUsb : public testing::Test {
 protected:
  void SetUp() override {
    // The emulated bus exists only under umockdev-wrapper; elsewhere SetUp fails with this
    // message.
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    SimModuleConfig c;
    c.version = hex("01 00 00 0B");  // reported as 02 00 00 0B: every feature
    c.sessionIv = hex("00112233445566778899AABBCCDDEEFF");
    m_device = m_bed.addModule(c);
    ASSERT_NE(m_device, nullptr);
    m_module = m_bed.moduleOf(m_device);
    // The library's module key is the public half of the module's signing key, so initdevice and
    // setCommCryptKey can verify the module and use the key.
    SimBytes pub = *SimSm2::publicKey(c.sm2Private);
    ASSERT_EQ(FPModulePublicKey::set(pub.data(), pub.size()), COS_OK);

    _DEV_ENUM_ELEMENT record{};
    record.devType = kUsbModuleType;
    // record is zero-initialised and at most size-1 bytes are copied, so path keeps its terminator
    // even when truncated.
    std::strncpy(record.path, m_device->path().c_str(), sizeof record.path - 1);
    ASSERT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &m_handle), DEVIO_OK);
  }
  void TearDown() override {
    // The handle stays null if SetUp failed before connecting.
    if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
    FPModulePublicKey::set(nullptr, 0);
  }

  struct Seen {
    uint8_t command;
    bool enciphered;
  };
  std::vector<Seen> seen() const {
    std::vector<Seen> out;
    // Only frames the simulator parsed are kept, so the list holds the commands the module
    // actually acted on.
    for (const auto& r : m_module->history())
      if (r.frameOk) out.push_back({r.command, r.enciphered});
    return out;
  }

  SimUsbTestbed m_bed;
  SimUsbDevice* m_device = nullptr;
  SimFpModule* m_module = nullptr;
  void* m_handle = nullptr;
};
}  // namespace

TEST_F(WbfOnUsb, HandshakeThenEncipheredCommandsThenPlainAgain) {
  BaseAPIEx_WBFKey transport;
  DevAPI_WBFMOCFPModule dev(&transport, static_cast<_COSAPI_COSTYPE>(56));
  const uint8_t name[] = "usb";
  ASSERT_EQ(dev.initdevice(m_handle, nullptr, name, sizeof name), COS_OK);
  ASSERT_EQ(transport.session().record().m_ivLen, 16u);
  EXPECT_EQ(SimBytes(transport.session().record().m_iv, transport.session().record().m_iv + 16),
            hex("00112233445566778899AABBCCDDEEFF"));

  const SimBytes key = hex("A1A2A3A4A5A6A7A8A9AAABACADAEAFB0");
  ASSERT_EQ(dev.setCommCryptKey(m_handle, nullptr, key.data(), key.size()), COS_OK);
  _COSAPI_DevInfo info{};
  ASSERT_EQ(dev.getDeviceInfo(m_handle, nullptr, 0x8 | 0x10 | 0x20000 | 0x40000, &info), COS_OK);
  EXPECT_EQ(SimBytes(info.version, info.version + 4), hex("02 00 00 0B"));
  EXPECT_EQ(info.productId, 0x0102u);
  uint8_t sig[64];
  uint64_t sigLength = sizeof sig;
  const uint8_t challenge[32] = {0x42};
  ASSERT_EQ(dev.signWithSM2(m_handle, nullptr, challenge, 32, sig, &sigLength), COS_OK);
  // update returns the lambda's result, here the module's private key, from which the verifying
  // public key is derived.
  SimBytes pub = *SimSm2::publicKey(m_module->update([](SimFpModule& m) { return m.config().sm2Private; }));
  // The check returns 0 for a valid signature over the 32-byte challenge.
  EXPECT_EQ(CommUtil_sm2_verify_signature_core(pub.data(), 64, challenge, 32, sig, sigLength), 0u);

  ASSERT_EQ(dev.setCommCryptKey(m_handle, nullptr, nullptr, 0), COS_OK);
  ASSERT_EQ(dev.getDeviceInfo(m_handle, nullptr, 0x10, &info), COS_OK);

  // Handshake A1, B1, B5 plain; then A1, B7 and A7 for the mask and B4 for the signature, all
  // enciphered; after the key is cleared, A1 plain again.
  struct {
    uint8_t command;
    bool enciphered;
  } expected[] = {{0xA1, false}, {0xB1, false}, {0xB5, false}, {0xA1, true},
                  {0xB7, true},  {0xA7, true},  {0xB4, true},  {0xA1, false}};
  auto got = seen();
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].command, expected[i].command) << i;
    EXPECT_EQ(got[i].enciphered, expected[i].enciphered) << i;
  }
}
