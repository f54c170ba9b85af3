// Device management of the vendor-class USB fingerprint modules, against the
// simulated module behind a scripted device of the I/O dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CmdCryptParam.h"
#include "DevAPI_WBFMOCFPModule.h"
#include "DevAPI_WBFMOCFPModulePure.h"
#include "DevAPI_WBFMOH160FPModule.h"
#include "DevAPI_WBFMOH96FPModulePure.h"
#include "DevAPI_WBFMOHFPModule.h"
#include "DevAPI_WBFMOHFPModulePure.h"
#include "DevAPI_WBFMOHG3FPModulePure.h"
#include "DevAPI_WBFMOSFPModule.h"
#include "DevAPI_WBFMOSFPModulePure.h"
#include "FPModuleGuards.h"
#include "SimCommands.h"
#include "TestWireData.h"
#include "WbfModuleBench.h"

namespace {
using Commands = std::vector<uint8_t>;
// COS type passed to every full-class constructor here; in the feature rules 172 is not one of the
// serial types, so no serial customer step applies to it.
const _COSAPI_COSTYPE kType = static_cast<_COSAPI_COSTYPE>(172);

// Parses spaced hex into bytes; value() relies on the text being well formed, which holds for the
// fixed literals in this file.
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

/* A module whose raised version (02 00 00 0B) gives every feature flag. */
SimModuleConfig secureModule() {
  SimModuleConfig c;
  // Read back with its first byte raised to 02, a family that at revision 0x0B sets the secure
  // channel, list, check and product-id flags.
  c.version = hex("01 00 00 0B");
  c.value1 = 0x21;
  c.value2 = 0x42;
  // 32 characters, matching the 32 bytes compared against info.serialNumber.
  c.serial = "KO-SERIAL-0000000000000000000042";
  // Handed out in the B1 reply; initdevice copies it into the session record.
  c.sessionIv = hex("0F0E0D0C0B0A09080706050403020100");
  return c;
}

/* A module whose raised version (06 ...) is of no known family: no flags. */
SimModuleConfig plainModule() {
  SimModuleConfig c = secureModule();
  // Read back as 06, a family with no rules, so every flag stays false and setCommCryptKey has no
  // channel to open.
  c.version = hex("05 00 00 0B");
  return c;
}

/* Replaces one command's answer with fixed bytes. */
void script(WbfModuleBench& b, uint8_t command, SimBytes data, uint8_t status = 0) {
  // Data and status are copied into the handler because it outlives this call; every later request
  // with that command gets the same reply whatever it carries.
  b.module.update([&](SimFpModule& m) {
    m.commands().set(command, [data, status](SimFpModule&, const SimRequest&) {
      SimReply r;
      r.status = status;
      r.data = data;
      return r;
    });
  });
}

_COSAPI_DevInfo blankInfo() {
  _COSAPI_DevInfo i;
  // Filling with 0xAB rather than zero lets a memcmp against a copy reveal any written field, even
  // one written as zero.
  std::memset(&i, 0xAB, sizeof i);
  return i;
}

class WbfDevice : public testing::Test {
 protected:
  // The module public key is process-wide; clearing it after each test keeps a key trusted in one
  // test from changing the outcome of the next.
  void TearDown() override { FPModulePublicKey::set(nullptr, 0); }
};
}  // namespace

TEST_F(WbfDevice, InitdeviceSendsA1ThenB1PlainAndKeepsTheIv) {
  WbfModuleBench b(secureModule());
  ASSERT_EQ(b.connected, 0u);
  DevAPI_WBFMOCFPModule dev(&b.transport, kType);
  const uint8_t name[] = "scripted";
  // initdevice exchanges A1 then B1, both plain, and takes the IV from the B1 reply.
  ASSERT_EQ(dev.initdevice(b.handle(), nullptr, name, sizeof name), COS_OK);

  auto sent = b.sent();
  ASSERT_EQ(b.commands(), (Commands{0xA1, 0xB1}));
  EXPECT_FALSE(sent[0].enciphered);
  EXPECT_FALSE(sent[1].enciphered);
  const CmdCryptParam& own = b.transport.session().record();
  ASSERT_EQ(own.m_ivLen, 16u);
  EXPECT_EQ(SimBytes(own.m_iv, own.m_iv + 16), secureModule().sessionIv);
  EXPECT_EQ(own.m_algorithm, CmdCryptParam::ALG_SM4);
  EXPECT_EQ(own.m_mode, CmdCryptParam::MODE_CBC);
  // The record now holds an IV but no key, so it is not yet the active crypt parameter and later
  // commands still go plain.
  EXPECT_EQ(b.transport.cryptInForce(), nullptr);  // still plain
  // The transport reads the same feature record the device filled at initdevice, so both see the
  // same flags.
  ASSERT_EQ(b.transport.getFeature(), dev.feature());
  EXPECT_TRUE(dev.feature()->m_secure_channel);
  EXPECT_TRUE(dev.feature()->m_read_product_id);

  // The transport-level class has no initdevice of its own.
  b.forget();
  DevAPI_WBFMOCFPModulePure pure(&b.transport);
  // The transport-level class returns COS_OK without a single exchange.
  EXPECT_EQ(pure.initdevice(b.handle(), nullptr, name, sizeof name), COS_OK);
  EXPECT_TRUE(b.sent().empty());
}

TEST_F(WbfDevice, InitdeviceRefusesAnOversizedIv) {
  WbfModuleBench b(secureModule());
  // 129 bytes is one past the accepted IV length: the call fails and m_ivLen stays 0, so no
  // partial IV is kept.
  script(b, 0xB1, SimBytes(129, 0x11));
  DevAPI_WBFMOCFPModule dev(&b.transport, kType);
  EXPECT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(b.transport.session().record().m_ivLen, 0u);
  // A 128-byte IV is still taken whole.
  script(b, 0xB1, SimBytes(128, 0x22));
  EXPECT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_OK);
  EXPECT_EQ(b.transport.session().record().m_ivLen, 128u);
}

TEST_F(WbfDevice, SessionKeyEnciphersTheMarkedCommandsUntilItIsCleared) {
  WbfModuleBench b(secureModule(), 64);
  b.trustModuleKey();
  DevAPI_WBFMOCFPModule dev(&b.transport, kType);
  ASSERT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_OK);
  const SimBytes key = hex("00112233445566778899AABBCCDDEEFF");
  b.forget();
  // B5 itself goes plain because no key is in force yet; its payload length is checked exactly,
  // 112 bytes for this 16-byte key.
  ASSERT_EQ(dev.setCommCryptKey(b.handle(), nullptr, key.data(), key.size()), COS_OK);
  ASSERT_EQ(b.commands(), (Commands{0xB5}));
  EXPECT_FALSE(b.sent()[0].enciphered);
  EXPECT_EQ(b.sent()[0].data.size(), 112u);
  ASSERT_NE(b.module.sessionKey(), nullptr);
  EXPECT_EQ(b.module.sessionKey()->key, key);
  // Once the module takes the key, the session record becomes the active crypt parameter.
  EXPECT_EQ(b.transport.cryptInForce(), &b.transport.session().record());

  // Marked commands go enciphered, the others plain.
  b.forget();
  _COSAPI_DevInfo info = blankInfo();
  ASSERT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x8 | 0x20000 | 0x40000 | 0x8000 | 0x200000, &info), COS_OK);
  uint64_t sigLength = 64;
  uint8_t sig[64];
  const uint8_t digest[32] = {1, 2, 3};
  ASSERT_EQ(dev.signWithSM2(b.handle(), nullptr, digest, 32, sig, &sigLength), COS_OK);
  ASSERT_EQ(dev.formatDevice(b.handle(), nullptr, 0, nullptr, 0), COS_OK);
  ASSERT_EQ(dev.clearCOS(b.handle(), nullptr), COS_OK);
  ASSERT_EQ(dev.importCommCryptKey(b.handle(), nullptr, key.data(), key.size()), COS_OK);
  ASSERT_EQ(dev.toLoader(b.handle(), nullptr, 0, 0, 1), COS_OK);
  // Expected frames in call order: the mask gives A1, B7, A7 (allowed after initdevice), A9 and
  // FC; signWithSM2 gives B4, formatDevice B2, clearCOS FE, importCommCryptKey B0 and toLoader FD.
  // Only B0 and FD stay plain while a key is in force.
  struct Expect {
    uint8_t command;
    bool enciphered;
  } expected[] = {{0xA1, true}, {0xB7, true}, {0xA7, true}, {0xA9, true},  {0xFC, true},
                  {0xB4, true}, {0xB2, true}, {0xFE, true}, {0xB0, false}, {0xFD, false}};
  auto sent = b.sent();
  ASSERT_EQ(sent.size(), std::size(expected));
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].command, expected[i].command) << i;
    EXPECT_EQ(sent[i].enciphered, expected[i].enciphered) << std::hex << int(sent[i].command);
  }
  // The FE and FD payloads are exactly the erase and loader guard bytes, so those two commands
  // carry fixed data.
  EXPECT_EQ(sent[7].data, SimBytes(kFPModuleEraseGuard.begin(), kFPModuleEraseGuard.end()));
  EXPECT_EQ(sent[9].data, SimBytes(kFPModuleLoaderGuard.begin(), kFPModuleLoaderGuard.end()));

  // A null key, or a key of length 0, returns to plain without a command.
  for (const uint8_t* clear : {static_cast<const uint8_t*>(nullptr), key.data()}) {
    ASSERT_EQ(dev.setCommCryptKey(b.handle(), nullptr, key.data(), key.size()), COS_OK);
    ASSERT_NE(b.transport.cryptInForce(), nullptr);
    b.forget();
    ASSERT_EQ(dev.setCommCryptKey(b.handle(), nullptr, clear, 0), COS_OK);
    EXPECT_EQ(b.transport.cryptInForce(), nullptr);
    ASSERT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x10, &info), COS_OK);
    // After clearing, mask 0x10 still needs A1, and that frame goes plain with no B5 or other
    // command before it.
    ASSERT_EQ(b.commands(), (Commands{0xA1}));
    EXPECT_FALSE(b.sent()[0].enciphered);
  }
}

TEST_F(WbfDevice, SessionKeyIsSentOnlyWhenTheModuleAndTheSettingsAllowIt) {
  const SimBytes key(16, 0x5A);
  // Without the secure channel (the module lacks it, or no feature record is
  // attached before initdevice) any key, of any length, is answered 0 and
  // nothing is sent.
  const SimBytes shortKey(15, 1), longKey(129, 1);
  for (bool initialised : {true, false}) {
    // true uses the module without the channel and runs initdevice; false uses the secure module
    // but skips initdevice, so no flags are set.
    WbfModuleBench b(initialised ? plainModule() : secureModule());
    b.trustModuleKey();
    DevAPI_WBFMOCFPModule dev(&b.transport, kType);
    if (initialised) {
      ASSERT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_OK);
    }
    b.forget();
    for (const SimBytes* k : {&key, &shortKey, &longKey}) {
      // The channel check comes before the length check, so even the 15- and 129-byte keys return
      // COS_OK and send nothing.
      EXPECT_EQ(dev.setCommCryptKey(b.handle(), nullptr, k->data(), k->size()), COS_OK) << k->size();
    }
    EXPECT_TRUE(b.sent().empty());
    EXPECT_EQ(b.transport.cryptInForce(), nullptr);
  }
  {  // no module key configured, bad key lengths, the module refusing the key
    FPModulePublicKey::set(nullptr, 0);
    WbfModuleBench b(secureModule());
    DevAPI_WBFMOCFPModule dev(&b.transport, kType);
    ASSERT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_OK);
    b.forget();
    // With no module public key, setCommCryptKey fails with COS_ERR_CRYPTO_FAIL before any frame.
    EXPECT_EQ(dev.setCommCryptKey(b.handle(), nullptr, key.data(), key.size()), COS_ERR_CRYPTO_FAIL);
    b.trustModuleKey();
    // 15 and 129 bytes are refused as arguments; like the missing key, these refusals send
    // nothing, as the empty traffic below shows.
    EXPECT_EQ(dev.setCommCryptKey(b.handle(), nullptr, key.data(), 15), COS_ERR_ARGUMENTBAD);
    EXPECT_EQ(dev.setCommCryptKey(b.handle(), nullptr, longKey.data(), longKey.size()), COS_ERR_ARGUMENTBAD);
    EXPECT_TRUE(b.sent().empty());
    // badCiphertext makes the module reject B5; the call returns COS_ERR_COMMAND_INVALID, no crypt
    // parameter is put in force and no key length is stored.
    b.module.update([](SimFpModule& m) { m.config().faults.badCiphertext = 1; });
    EXPECT_EQ(dev.setCommCryptKey(b.handle(), nullptr, key.data(), key.size()), COS_ERR_COMMAND_INVALID);
    EXPECT_EQ(b.transport.cryptInForce(), nullptr);
    EXPECT_EQ(b.transport.session().record().m_keyLen, 0u);
  }
}

TEST_F(WbfDevice, DeviceInformationSendsOnlyWhatTheMaskNeeds) {
  // Each mask with the exact command list it must produce: 0x10, 0x800 and 0x1000 share the A1
  // reply with 0x8, 0x100000 shares B7 with 0x20000, and 0x369818 is every supported bit.
  struct Case {
    uint32_t mask;
    Commands commands;
  } cases[] = {
      {0, {}},           {0x8, {0xA1}},      {0x10 | 0x800 | 0x1000, {0xA1}},
      {0x20000, {0xB7}}, {0x100000, {0xB7}}, {0x40000, {}},  // product id from the customer code before initdevice
      {0x8000, {0xA9}},  {0x200000, {0xFC}}, {0x369818, {0xA1, 0xB7, 0xA9, 0xFC}},
  };
  for (const auto& c : cases) {
    // A fresh bench per case with no initdevice, so the product-id bit 0x40000 is answered without
    // A7.
    WbfModuleBench b(secureModule());
    DevAPI_WBFMOCFPModule dev(&b.transport, kType);
    _COSAPI_DevInfo info = blankInfo();
    const _COSAPI_DevInfo before = info;
    EXPECT_EQ(dev.getDeviceInfo(b.handle(), nullptr, c.mask, &info), COS_OK) << std::hex << c.mask;
    EXPECT_EQ(b.commands(), c.commands) << std::hex << c.mask;
    // Mask 0 sends nothing and leaves info byte-for-byte unchanged.
    if (c.mask == 0) {
      EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    }
  }
}

TEST_F(WbfDevice, DeviceInformationFieldsAndReplyLimits) {
  WbfModuleBench b(secureModule(), 64);
  DevAPI_WBFMOCFPModule dev(&b.transport, kType);
  uint32_t supported = 0;
  ASSERT_EQ(dev.getSupportedDevInfo(&supported), COS_OK);
  // 0x369818 is the full supported mask on this class; a null output pointer is refused.
  EXPECT_EQ(supported, 0x369818u);
  EXPECT_EQ(dev.getSupportedDevInfo(nullptr), COS_ERR_ARGUMENTBAD);

  _COSAPI_DevInfo info = blankInfo();
  // Every supported bit but product id, which before initdevice would not read A7 anyway.
  ASSERT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x369818 & ~0x40000u, &info), COS_OK);
  EXPECT_EQ(SimBytes(info.version, info.version + 4), hex("02 00 00 0B"));  // first byte raised
  EXPECT_EQ(info.deviceValue1, 0x21u);
  EXPECT_EQ(info.deviceValue2, 0x42u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), 32), secureModule().serial);
  // Both counts come from the single B7 value, 6 by default in the simulator.
  EXPECT_EQ(info.enrollCount, 6u);
  EXPECT_EQ(info.enrollCount2, 6u);
  EXPECT_STREQ(info.text, "KO SIMULATED MODULE");
  // An empty FC reply yields 32 bytes of 0xFF below, so 0xFF is the fill for bytes the reply does
  // not supply.
  EXPECT_EQ(SimBytes(info.deviceData, info.deviceData + 32),
            hex("10 20 30 40 50 60 70 80 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"));

  // Product id: A7 once the feature record allows it, the customer code before.
  ASSERT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x40000, &info), COS_OK);
  // Before initdevice the product id comes from the customer code, 0xFFFF here; after it the
  // feature record allows A7 and the module's 0x0102 is returned.
  EXPECT_EQ(info.productId, 0xFFFFu);
  ASSERT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_OK);
  ASSERT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x40000, &info), COS_OK);
  EXPECT_EQ(info.productId, 0x0102u);

  // A supported bit next to an unsupported one: refused before anything is sent.
  b.forget();
  // 0x2 is outside 0x369818, so the whole call is refused even though 0x8 alone would succeed.
  EXPECT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x8 | 0x2, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x8, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(b.sent().empty());

  // Version byte 0xFF wraps to 0x00.
  b.module.update([](SimFpModule& m) { m.config().version = SimFromHex("FF 01 02 03").value(); });
  // The first version byte is raised modulo 256: 0xFF plus one gives 0x00.
  ASSERT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x10, &info), COS_OK);
  EXPECT_EQ(SimBytes(info.version, info.version + 4), hex("00 01 02 03"));

  // B7 with one byte 0x10 fills both counts.
  b.module.update([](SimFpModule& m) { m.config().enrollCount = 0x10; });
  // 0x120000 is B7's two bits; one reply byte 0x10 sets both counts to 16.
  ASSERT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x120000, &info), COS_OK);
  EXPECT_EQ(info.enrollCount, 16u);
  EXPECT_EQ(info.enrollCount2, 16u);

  // An A9 reply of 127 bytes fits with its terminator; an empty FC is all 0xFF.
  script(b, 0xA9, SimBytes(127, 'x'));
  script(b, 0xFC, {});
  ASSERT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x8000 | 0x200000, &info), COS_OK);
  EXPECT_EQ(std::strlen(info.text), 127u);
  EXPECT_EQ(SimBytes(info.deviceData, info.deviceData + 32), SimBytes(32, 0xFF));
}

TEST_F(WbfDevice, DeviceInformationRefusesRepliesOutsideTheLimits) {
  // Each reply lies just outside its limit: A1 one byte short of the 38 the pass-through test
  // receives, B7 empty, A7 63 bytes, A9 128, FC one past its 32.
  struct Case {
    const char* what;
    uint32_t mask;
    uint8_t command;
    SimBytes reply;
  } cases[] = {
      {"A1 of 37 bytes", 0x8 | 0x10 | 0x800 | 0x1000, 0xA1, SimBytes(37, 0x31)},
      {"empty B7", 0x20000, 0xB7, {}},
      {"A7 of 63 bytes", 0x40000, 0xA7, SimBytes(63, 1)},
      {"A9 of 128 bytes", 0x8000, 0xA9, SimBytes(128, 'y')},
      {"FC of 33 bytes", 0x200000, 0xFC, SimBytes(33, 2)},
  };
  for (const auto& c : cases) {
    WbfModuleBench b(secureModule());
    DevAPI_WBFMOCFPModule dev(&b.transport, kType);
    ASSERT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_OK);
    script(b, c.command, c.reply);
    _COSAPI_DevInfo info = blankInfo();
    const _COSAPI_DevInfo before = info;
    EXPECT_EQ(dev.getDeviceInfo(b.handle(), nullptr, c.mask, &info), COS_ERR_RECEIVE_DATA_INVALID) << c.what;
    // A refused reply leaves every field of info untouched, so no field is written when any reply
    // in the call fails its check.
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << c.what << ": a field was written";
  }
  // The simulator's own fault switches give the same refusals.
  WbfModuleBench b(secureModule());
  b.module.update([](SimFpModule& m) {
    // truncatedA1 breaks the A1 that initdevice sends first, so initdevice itself fails; emptyB7
    // then makes the B7 read fail as the scripted empty reply did.
    m.config().faults.truncatedA1 = 1;
    m.config().faults.emptyB7 = 1;
  });
  DevAPI_WBFMOCFPModule dev(&b.transport, kType);
  _COSAPI_DevInfo info = blankInfo();
  EXPECT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x20000, &info), COS_ERR_RECEIVE_DATA_INVALID);
  // A module status passes through as its library code.
  script(b, 0xA9, {}, 0xF2);
  EXPECT_EQ(dev.getDeviceInfo(b.handle(), nullptr, 0x8000, &info), COS_ERR_DEV_FP_COMMON_ERROR);
}

TEST_F(WbfDevice, MatchOnHostMembersReportFixedNumbers) {
  WbfModuleBench b(secureModule(), 64);
  struct Case {
    const char* what;
    std::unique_ptr<DevAPI> dev;
    uint32_t mask;
    uint32_t count1, count2;
  };
  // Every device shares one bench and transport. 0x169818 is 0x369818 without 0x200000, the FC
  // bit; only the G3 cases keep it.
  Case cases[] = {
      {"MOH", std::make_unique<DevAPI_WBFMOHFPModulePure>(&b.transport), 0x169818, 16, 15},
      {"MOH full", std::make_unique<DevAPI_WBFMOHFPModule>(&b.transport, kType), 0x169818, 16, 15},
      {"MOH96", std::make_unique<DevAPI_WBFMOH96FPModulePure>(&b.transport), 0x169818, 12, 12},
      {"MOH160", std::make_unique<DevAPI_WBFMOH160FPModule>(&b.transport, kType), 0x169818, 10, 8},
      {"G3", std::make_unique<DevAPI_WBFMOHG3FPModulePure>(&b.transport, 20, 6), 0x369818, 6, 20},
      {"G3 16/16", std::make_unique<DevAPI_WBFMOHG3FPModulePure>(&b.transport, 16, 16), 0x369818, 16, 16},
      {"MOS", std::make_unique<DevAPI_WBFMOSFPModulePure>(&b.transport, kType), 0x169818, 6, 6},
  };
  for (auto& c : cases) {
    uint32_t supported = 0;
    ASSERT_EQ(c.dev->getSupportedDevInfo(&supported), COS_OK);
    EXPECT_EQ(supported, c.mask) << c.what;
    b.forget();
    _COSAPI_DevInfo info = blankInfo();
    // The counts are fixed per class, so B7 is never sent.
    ASSERT_EQ(c.dev->getDeviceInfo(b.handle(), nullptr, 0x120000, &info), COS_OK) << c.what;
    EXPECT_TRUE(b.sent().empty()) << c.what << ": counts are fixed";
    EXPECT_EQ(info.enrollCount, c.count1) << c.what;
    EXPECT_EQ(info.enrollCount2, c.count2) << c.what;
    ASSERT_EQ(c.dev->getDeviceInfo(b.handle(), nullptr, 0x800 | 0x1000 | 0x8, &info), COS_OK) << c.what;
    EXPECT_EQ(b.commands(), Commands{0xA1}) << c.what;
    // The module's own 0x21 and 0x42 are replaced by 1000 and 0 on these classes, though A1 is
    // still sent.
    EXPECT_EQ(info.deviceValue1, 1000u) << c.what;
    EXPECT_EQ(info.deviceValue2, 0u) << c.what;
    b.forget();
    const bool hasFC = c.mask & 0x200000;
    // FC is read only where the mask has 0x200000; elsewhere the call is refused with nothing
    // sent.
    EXPECT_EQ(c.dev->getDeviceInfo(b.handle(), nullptr, 0x200000, &info), hasFC ? COS_OK : COS_ERR_NOT_SUPPORTED)
        << c.what;
    EXPECT_EQ(b.commands(), hasFC ? Commands{0xFC} : Commands{}) << c.what;
  }
  // The 96-class module reads A7 whatever its feature record says.
  b.forget();
  _COSAPI_DevInfo info = blankInfo();
  // cases[2], the 96 class, sends A7 even without initdevice, so the scripted 63-byte reply
  // reaches it and is refused; cases[0] answers 0xFFFF without a frame.
  script(b, 0xA7, SimBytes(63, 0));
  EXPECT_EQ(cases[2].dev->getDeviceInfo(b.handle(), nullptr, 0x40000, &info), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_EQ(b.commands(), Commands{0xA7});
  b.forget();
  EXPECT_EQ(cases[0].dev->getDeviceInfo(b.handle(), nullptr, 0x40000, &info), COS_OK);
  EXPECT_EQ(info.productId, 0xFFFFu);
  EXPECT_TRUE(b.sent().empty());
  // No format and no idle monitor on the match-on-host classes.
  EXPECT_EQ(cases[1].dev->formatDevice(b.handle(), nullptr, 0, nullptr, 0), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(cases[1].dev->setUSBSelectiveSuspend(b.handle(), nullptr, 100), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(cases[6].dev->setUSBSelectiveSuspend(b.handle(), nullptr, 100), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(b.sent().empty());
}

TEST_F(WbfDevice, LoaderHandOverAndItsReply) {
  {  // version word other than 1: refused without sending
    WbfModuleBench b(secureModule());
    DevAPI_WBFMOCFPModulePure dev(&b.transport);
    // Only 1 is accepted for the last argument; 2 is refused before any frame.
    EXPECT_EQ(dev.toLoader(b.handle(), nullptr, 0, 0, 2), COS_ERR_ARGUMENTBAD);
    EXPECT_TRUE(b.sent().empty());
  }
  {  // a link dropped by the restarting module counts as success on the match-on-card member only
    WbfModuleBench b(secureModule(), 0);
    // Two failing exchanges are queued, one for each fpModuleToLoader call below.
    b.device.expectAny().fail(DEVIO_ERR_COMMUNICATE_FAIL);
    b.device.expectAny().fail(DEVIO_ERR_COMMUNICATE_FAIL);
    DevAPI_WBFMOCFPModulePure moc(&b.transport);
    DevAPI_WBFMOHFPModulePure moh(&b.transport);
    // The MOC member counts the dropped link as a successful hand-over; the MOH member returns it
    // as COS_ERR_COMMUNICATE_FAIL.
    EXPECT_EQ(moc.fpModuleToLoader(b.handle(), nullptr), COS_OK);
    EXPECT_EQ(moh.fpModuleToLoader(b.handle(), nullptr), COS_ERR_COMMUNICATE_FAIL);
  }
  {  // the match-on-host member maps the module's answer, the match-on-card one does not
    WbfModuleBench b(secureModule());
    // FD answered with status 0xFC: the MOC member ignores the status, the MOS member maps it to
    // COS_ERR_COMMAND_INVALID.
    script(b, 0xFD, {}, 0xFC);
    DevAPI_WBFMOCFPModulePure moc(&b.transport);
    DevAPI_WBFMOSFPModulePure mos(&b.transport, kType);
    EXPECT_EQ(moc.toLoader(b.handle(), nullptr, 0, 0, 1), COS_OK);
    EXPECT_EQ(mos.toLoader(b.handle(), nullptr, 0, 0, 1), COS_ERR_COMMAND_INVALID);
  }
}

TEST_F(WbfDevice, SignatureAndPassThroughFollowTheSizeQueryRule) {
  WbfModuleBench b(secureModule());
  DevAPI_WBFMOCFPModule dev(&b.transport, kType);
  const uint8_t digest[32] = {9};
  uint64_t length = 0;
  // A null signature buffer is a size query: the length is set to 64 and COS_OK returned.
  ASSERT_EQ(dev.signWithSM2(b.handle(), nullptr, digest, 32, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 64u);
  uint8_t sig[64];
  length = 63;
  // A buffer one byte short fails and the length stays 63; the needed size is not written back on
  // this path.
  EXPECT_EQ(dev.signWithSM2(b.handle(), nullptr, digest, 32, sig, &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 63u);
  EXPECT_EQ(dev.signWithSM2(b.handle(), nullptr, digest, 32, sig, nullptr), COS_ERR_ARGUMENTBAD);

  // Pass-through of a caller-built A1 frame (header and body; the framing adds the CRC), plain.
  b.forget();
  const std::vector<uint8_t> frame = wireData("module/a1_passthrough");
  uint8_t reply[128];
  uint64_t replyLength = sizeof reply;
  ASSERT_EQ(dev.sendCommand(b.handle(), nullptr, frame.data(), frame.size(), reply, &replyLength), COS_OK);
  // 8-byte header, one byte at index 8 (0 here), then the 38-byte A1 body, 47 bytes in all.
  EXPECT_EQ(replyLength, 8u + 1 + 38);  // the reply frame without its CRC
  EXPECT_EQ(reply[8], 0x00);
  EXPECT_EQ(b.commands(), Commands{0xA1});
  // 10 bytes is below the 47 needed; the call fails and leaves the length at 10.
  replyLength = 10;
  EXPECT_EQ(dev.sendCommandEx(b.handle(), nullptr, COSAPI_CMDSET_SMODULE, frame.data(), frame.size(), reply, &replyLength),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(replyLength, 10u);
  // Only the SMODULE command set passes through; UKEY is refused.
  EXPECT_EQ(dev.sendCommandEx(b.handle(), nullptr, COSAPI_CMDSET_UKEY, frame.data(), frame.size(), reply, &replyLength),
            COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dev.sendCommandEx(b.handle(), nullptr, COSAPI_CMDSET_SMODULE, nullptr, 0, reply, &replyLength),
            COS_ERR_BASEAPI_INVALID);
  // The full MOC class gives COS_ERR_BASEAPI_INVALID for a null frame on both entry points, while
  // the MOS class gives COS_ERR_ARGUMENTBAD from sendCommand and COS_ERR_BASEAPI_INVALID from
  // sendCommandEx.
  EXPECT_EQ(dev.sendCommand(b.handle(), nullptr, nullptr, 0, reply, &replyLength), COS_ERR_BASEAPI_INVALID);
  DevAPI_WBFMOSFPModulePure mos(&b.transport, kType);
  EXPECT_EQ(mos.sendCommand(b.handle(), nullptr, nullptr, 0, reply, &replyLength), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(mos.sendCommandEx(b.handle(), nullptr, COSAPI_CMDSET_SMODULE, nullptr, 0, reply, &replyLength),
            COS_ERR_BASEAPI_INVALID);
}

TEST_F(WbfDevice, SelectiveSuspendStartsTheIdleMonitorWithoutAFrame) {
  WbfModuleBench b(secureModule(), 0);
  b.device.expectAny();
  DevAPI_WBFMOCFPModulePure dev(&b.transport);
  // The call makes exactly one device-layer request and no module frame; its command and mode
  // values are checked as they stand.
  ASSERT_EQ(dev.setUSBSelectiveSuspend(b.handle(), nullptr, 2500), COS_OK);
  auto calls = b.device.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, 8u);
  EXPECT_EQ(calls[0].mode, 1u);
}

TEST_F(WbfDevice, ImageOnlyModuleProvesItselfAtInitdevice) {
  {  // the right key: A1, B1, B5 plain, then B4 enciphered
    WbfModuleBench b(secureModule());
    b.trustModuleKey();
    DevAPI_WBFMOSFPModule dev(&b.transport, kType);
    ASSERT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_OK);
    // B5 carries a 16-byte key generated by the class itself, then B4 goes enciphered with a
    // 32-byte payload.
    ASSERT_EQ(b.commands(), (Commands{0xA1, 0xB1, 0xB5, 0xB4}));
    auto sent = b.sent();
    EXPECT_FALSE(sent[2].enciphered);
    EXPECT_TRUE(sent[3].enciphered);
    EXPECT_EQ(sent[3].data.size(), 32u);
    ASSERT_NE(b.module.sessionKey(), nullptr);
    EXPECT_EQ(b.module.sessionKey()->key.size(), 16u);
    EXPECT_EQ(b.transport.cryptInForce(), &b.transport.session().record());
  }
  {  // a module signing with another key fails the check
    WbfModuleBench b(secureModule());
    b.trustModuleKey();
    b.module.update([](SimFpModule& m) { m.config().faults.wrongSigningKey = 1; });
    DevAPI_WBFMOSFPModule dev(&b.transport, kType);
    uint32_t rc = dev.initdevice(b.handle(), nullptr, nullptr, 0);
    // The failure is whatever COSCommon_CommUtilRetConvert gives for that raw code, also checked
    // to differ from COS_OK.
    EXPECT_EQ(rc, COSCommon_CommUtilRetConvert(0x8000000E));
    EXPECT_NE(rc, COS_OK);
  }
  {  // no secure channel: no B5, B4 in plain, the signature is still checked
    WbfModuleBench b(plainModule());
    b.trustModuleKey();
    DevAPI_WBFMOSFPModule dev(&b.transport, kType);
    ASSERT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_OK);
    // Without the channel there is no B5 and B4 goes plain, yet the signature is still checked: a
    // wrong signing key fails the second initdevice.
    ASSERT_EQ(b.commands(), (Commands{0xA1, 0xB1, 0xB4}));
    EXPECT_FALSE(b.sent()[2].enciphered);
    b.module.update([](SimFpModule& m) { m.config().faults.wrongSigningKey = 1; });
    EXPECT_NE(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_OK);
  }
  {  // no module key configured: nothing is trusted
    FPModulePublicKey::set(nullptr, 0);
    WbfModuleBench b(plainModule());
    DevAPI_WBFMOSFPModule dev(&b.transport, kType);
    // With no module key nothing can be verified, so initdevice fails with COS_ERR_CRYPTO_FAIL.
    EXPECT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_ERR_CRYPTO_FAIL);
  }
  {  // the transport-level class sends nothing at initdevice
    WbfModuleBench b(secureModule());
    DevAPI_WBFMOSFPModulePure dev(&b.transport, kType);
    // The transport-level MOS class returns COS_OK without any exchange.
    EXPECT_EQ(dev.initdevice(b.handle(), nullptr, nullptr, 0), COS_OK);
    EXPECT_TRUE(b.sent().empty());
  }
}

TEST(FPModulePublicKeySetting, AcceptsOnlyCurvePoints) {
  SimBytes pub = *SimSm2::publicKey(*SimFromHex(kSimDefaultSm2Private));
  uint8_t out[64] = {};
  // No key is set here; the WbfDevice fixture clears it after each of its tests.
  EXPECT_FALSE(FPModulePublicKey::get(out));
  // Only a 64-byte point is accepted; 63 bytes is refused.
  EXPECT_EQ(COSAPI_SetFPModulePublicKey(pub.data(), 63), COS_ERR_ARGUMENTBAD);
  SimBytes off = pub;
  // Flipping one bit of the last coordinate byte gives a point the check refuses, and the refusal
  // leaves no key stored.
  off[63] ^= 1;
  EXPECT_EQ(COSAPI_SetFPModulePublicKey(off.data(), 64), COS_ERR_ARGUMENTBAD);
  EXPECT_FALSE(FPModulePublicKey::get(out));
  ASSERT_EQ(COSAPI_SetFPModulePublicKey(pub.data(), 64), COS_OK);
  ASSERT_TRUE(FPModulePublicKey::get(out));
  EXPECT_EQ(SimBytes(out, out + 64), pub);
  // A null pointer with length 0 clears the key and returns COS_OK.
  EXPECT_EQ(COSAPI_SetFPModulePublicKey(nullptr, 0), COS_OK);
  EXPECT_FALSE(FPModulePublicKey::get(out));
}
