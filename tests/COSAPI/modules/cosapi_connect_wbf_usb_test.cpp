// Connecting vendor-class USB fingerprint modules through the entry layer: the
// image-only module is accepted only when it signs with the key the library
// trusts, and a refused module is closed again.
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "DevAPI_WBFMOSFPModule.h"
#include "FPModulePublicKey.h"
#include "SimSm2.h"
#include "SimUsbTestbed.h"

namespace {
// Parses hex text and takes the value; every literal passed here is well formed.
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

class WbfConnect : public testing::Test {
 protected:
  void SetUp() override {
    // The USB testbed only works under umockdev-wrapper, so the test stops early outside it.
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    SimModuleConfig c;
    c.version = hex("01 00 00 0B");  // reported as 02 00 00 0B: secure channel
    m_device = m_bed.addModule(c);
    ASSERT_NE(m_device, nullptr);
    m_module = m_bed.moduleOf(m_device);
    // Trusts the key that belongs to this same configuration, so the module's signature checks
    // out.
    SimBytes pub = *SimSm2::publicKey(c.sm2Private);
    ASSERT_EQ(FPModulePublicKey::set(pub.data(), pub.size()), COS_OK);
  }
  void TearDown() override { FPModulePublicKey::set(nullptr, 0); }

  _COSAPI_ENUM_ELEMENT element(uint32_t cosType) const {
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = static_cast<_COSAPI_COSTYPE>(cosType);
    std::strncpy(e.devName, m_device->path().c_str(), sizeof e.devName - 1);
    return e;
  }
  // Malformed frames are left out, so only commands the module recognised count.
  std::vector<uint8_t> commands() const {
    std::vector<uint8_t> out;
    for (const auto& r : m_module->history())
      if (r.frameOk) out.push_back(r.command);
    return out;
  }

  SimUsbTestbed m_bed;
  SimUsbDevice* m_device = nullptr;
  SimFpModule* m_module = nullptr;
};

// The two library types these tests connect with; the Pure one sends no commands at connection.
constexpr uint32_t kImageOnly = 63;
constexpr uint32_t kImageOnlyPure = 62;
}  // namespace

TEST_F(WbfConnect, ImageOnlyModuleWithTheTrustedKeyConnects) {
  _COSAPI_ENUM_ELEMENT e = element(kImageOnly);
  _COSAPIContext* ctx = nullptr;
  ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COS_OK);
  ASSERT_NE(ctx, nullptr);
  // Connection sends these four commands before it succeeds.
  EXPECT_EQ(commands(), (std::vector<uint8_t>{0xA1, 0xB1, 0xB5, 0xB4}));
  EXPECT_EQ(typeid(*ctx->instance->devAPI()), typeid(DevAPI_WBFMOSFPModule));
  EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COS_OK);
}

TEST_F(WbfConnect, ImageOnlyModuleSigningWithAnotherKeyIsRefusedAndClosed) {
  // The module signs with a key other than the trusted one.
  m_module->update([](SimFpModule& m) { m.config().faults.wrongSigningKey = 1; });
  _COSAPI_ENUM_ELEMENT e = element(kImageOnly);
  _COSAPIContext* ctx = nullptr;
  uint32_t rc = COSAPI_Connect(&e, nullptr, &ctx);
  EXPECT_NE(rc, COS_OK);
  EXPECT_EQ(ctx, nullptr);
  // The refused connection still sends the same four commands, then fails with ctx left null.
  EXPECT_EQ(commands(), (std::vector<uint8_t>{0xA1, 0xB1, 0xB5, 0xB4}));

  // The refused connection let go of the device: it connects again at once.
  m_module->clearHistory();
  ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COS_OK);
  EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COS_OK);
}

TEST_F(WbfConnect, WithoutATrustedKeyNoImageOnlyModuleConnects) {
  FPModulePublicKey::set(nullptr, 0);
  _COSAPI_ENUM_ELEMENT e = element(kImageOnly);
  _COSAPIContext* ctx = nullptr;
  // With no trusted key, connecting as the image-only type fails with CRYPTO_FAIL.
  EXPECT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COS_ERR_CRYPTO_FAIL);
  EXPECT_EQ(ctx, nullptr);
  // The transport-level type asks for nothing at connection.
  m_module->clearHistory();
  e = element(kImageOnlyPure);
  ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COS_OK);
  // The Pure type connects with an empty command history.
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COS_OK);
}
