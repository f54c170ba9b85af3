// Serial fingerprint modules through the entry layer on a pseudo-terminal:
// connection (the device type picks the device management and its
// initialisation), then a session key set up over the serial line, wrapped
// with the module public key and unwrapped by the module, after which the
// channel is enciphered on both sides.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "COSAPI.h"
#include "COSAPIContext.h"
#include "COSInstance.h"
#include "DevAPI_SerialMOCFPModule.h"
#include "DevAPI_SerialMOH80FPModule.h"
#include "DevAPI_SerialMOHG3FPModule.h"
#include "FPModulePublicKey.h"
#include "SimCmdsSerial.h"
#include "SimFpModule.h"
#include "SimModuleFrame.h"
#include "SimSerialPort.h"
#include "SimSm2.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sets up a serial link to a simulated module over a pseudo-terminal, and makes the library trust
// that module's key.
class SerialModuleConnect : public testing::Test {
 protected:
  void SetUp() override {
    // The serial command handlers must be registered before the port starts answering.
    module.update([](SimFpModule& m) {
      SimRegisterSerialCommands(m.commands());
      return 0;
    });
    // The pseudo-terminal splits what the library writes into module frames and passes each frame
    // to the module for an answer; the port also keeps every frame.
    port = SimSerialPort::openPty(SimSerialPort::moduleFramer(), SimSerialPort::moduleResponder(module));
    ASSERT_TRUE(port);
    // The trusted key is derived from the module's own private key, so the module's key wrapping
    // and signatures check out.
    const SimBytes pub = *SimSm2::publicKey(module.update([](SimFpModule& m) { return m.config().sm2Private; }));
    ASSERT_EQ(FPModulePublicKey::set(pub.data(), pub.size()), COS_OK);
  }
  // Clears the trusted key so that later tests start with none.
  void TearDown() override { FPModulePublicKey::set(nullptr, 0); }

  _COSAPI_ENUM_ELEMENT element(uint32_t cosType) const {
    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = static_cast<_COSAPI_COSTYPE>(cosType);
    // e is zero-initialised and the copy stops one byte short of the field, so the path always
    // ends with a terminator.
    std::strncpy(e.devName, port->path().c_str(), sizeof e.devName - 1);
    return e;
  }
  // The commands the module received, deciphered where it could.
  std::vector<SimModuleFrame::Parsed> requests() {
    std::vector<SimModuleFrame::Parsed> out;
    // Frames are parsed with the key the module currently holds. Frames sent before key setup are
    // read as plain, and later ones are deciphered.
    const SimSessionKey* key = module.update([](SimFpModule& m) { return m.sessionKey(); });
    for (const auto& f : port->frames()) out.push_back(SimModuleFrame::parse(f.bytes, key));
    return out;
  }
  std::vector<uint8_t> commands() {
    std::vector<uint8_t> out;
    // The first body byte is the command; an empty body is recorded as 0.
    for (const auto& r : requests()) out.push_back(r.body.empty() ? 0 : r.body[0]);
    return out;
  }

  SimFpModule module;
  std::unique_ptr<SimSerialPort> port;
};

TEST_F(SerialModuleConnect, SessionKeySetUpOverTheSerialLine) {
  const struct {
    uint32_t cosType;
    const std::type_info& dev;
    std::vector<uint8_t> init;
  } cases[] = {
      {20, typeid(DevAPI_SerialMOCFPModule), {0xA5, 0xA1, 0xB1}},
      {144, typeid(DevAPI_SerialMOH80FPModule), {0xA1, 0xB1}},
      {157, typeid(DevAPI_SerialMOHG3FPModule), {0xA1, 0xB1}},
  };
  const Bytes key = SimFromHex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF").value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cosType);
    // Clearing the module's key and the captured frames makes each case start with a plain channel
    // and an empty record.
    module.clearSessionKey();
    port->clearFrames();
    _COSAPI_ENUM_ELEMENT e = element(c.cosType);
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &ctx), COS_OK);
    EXPECT_EQ(typeid(*ctx->instance->devAPI()), c.dev);
    // Each device class sends its own initialisation sequence at connection.
    EXPECT_EQ(commands(), c.init);

    port->clearFrames();
    ASSERT_EQ(COSAPI_SetCommCryptKey(ctx, nullptr, key.data(), key.size()), COS_OK);
    // Key setup must take exactly one exchange, and afterwards the module must hold the same 16
    // bytes.
    ASSERT_EQ(commands(), std::vector<uint8_t>{0xB5});
    const SimSessionKey* held = module.update([](SimFpModule& m) { return m.sessionKey(); });
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->key, key);

    port->clearFrames();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(ctx, nullptr, 0x18, &info), COS_OK);
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    // Once the key is set, the device-information request goes out enciphered.
    EXPECT_TRUE(seen[0].enciphered);
    EXPECT_EQ(seen[0].body, Bytes{0xA1});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.serialNumber), 15), "SIMFP0000000001");
    EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COS_OK);
  }
}

}  // namespace
