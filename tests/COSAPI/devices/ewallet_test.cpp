// The HID e-wallet through the entry layer: COSAPI_Connect of library type 0
// on an emulated HID device, answered by the simulated wallet (SimEWallet)
// with an RSA-1024 key of its own. The test's "system" key signs the
// wallet's modulus; its modulus is the verification key in the device-secret
// file. Once keyed, the wallet deciphers each request itself and checks its
// channel byte.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_HIDEWallet.h"
#include "COSAPI.h"
#include "COSCommon.h"
#include "DevAPI_HIDEWallet.h"
#include "LibraryConnection.h"
#include "SimEWallet.h"
#include "SimHidDevice.h"
#include "SimUsbTestbed.h"
#include "TempSecretFile.h"
#include "USBWBF_VendorId.h"

namespace {

using Bytes = std::vector<uint8_t>;
Bytes hex(const char* text) { return SimFromHex(text).value(); }

// Two RSA-1024 keys are made. The signature is the system key's signature over the wallet's
// modulus; the wallet hands it out and the library checks it with the verification modulus.
struct Keys {
  SimEWallet::Key system = SimEWallet::makeRsaKey(1024);
  SimEWallet::Key wallet = SimEWallet::makeRsaKey(1024);
  Bytes signature = SimEWallet::sign(system.get(), SimEWallet::modulus(wallet.get()));
};
// A function-local static makes the slow RSA key generation run once and shares the keys among all
// tests.
const Keys& keys() {
  static const Keys k;
  return k;
}

// The setting line gives the system key's modulus as hex, which is the verification key the
// library reads from the secret file.
std::string verifySetting() { return "ewallet.verify_modulus = " + SimToHex(SimEWallet::modulus(keys().system.get())) + "\n"; }

// The 32 bytes run 0x30, 0x31, … up to 0x4F.
Bytes sessionKey() {
  Bytes k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x30 + i);
  return k;
}

class EWallet : public testing::Test {
 protected:
  void SetUp() override { open(verifySetting()); }

  // The secret file is put in force before connecting. The wallet's report format takes any
  // channel, with 0xD0 as its channel byte; 0xD0 is the channel that the plaintext requests below
  // arrive on.
  void open(const std::string& secretsText) {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    secrets = std::make_unique<TempSecretFile>(secretsText);
    SimHidReportFormat format;
    format.anyChannel = true;
    format.channelByte = 0xD0;
    device = std::make_unique<SimHidDevice>(bed.testbed(), SimHidDevice::hidLayout(USBWBF_MAKER_VENDOR_ID, 0x0102, 1, 12),
                                            format, wallet.channelHandler());
    ASSERT_TRUE(device->ok()) << device->error();
    ASSERT_EQ(conn.open(0, device->path()), COS_OK);
  }
  // The library's HID e-wallet transport, reached through the DevAPI. It shows whether a channel
  // key is in force.
  BaseAPIEx_HIDEWallet* link() const {
    return static_cast<DevAPI_HIDEWallet*>(conn.instance()->devAPI())->transport();
  }
  // An empty key is passed as a null pointer with length 0, which is how the tests clear the key.
  uint32_t setKey(const Bytes& key) {
    return COSAPI_SetCommCryptKey(conn.ctx, nullptr, key.empty() ? nullptr : key.data(), key.size());
  }
  /* The APDUs the wallet received (deciphered) since the last call, with their channel. */
  std::vector<std::pair<uint8_t, Bytes>> received() {
    std::vector<std::pair<uint8_t, Bytes>> out;
    for (const auto& r : wallet.history()) out.emplace_back(r.channel, r.apdu);
    wallet.clearHistory();
    return out;
  }
  /* 80 CA through the raw pass-through; the wallet answers "EWLT" 90 00. */
  uint32_t rawRequest(Bytes* reply) {
    const Bytes request = hex("80 CA 00 00 00");
    reply->assign(16, 0);
    uint64_t length = reply->size();
    const uint32_t rc = COSAPI_SendCommand(conn.ctx, nullptr, request.data(), request.size(), reply->data(), &length);
    reply->resize(rc == COS_OK ? length : 0);
    return rc;
  }

  SimUsbTestbed bed;
  SimEWallet wallet{keys().wallet, keys().signature};
  std::unique_ptr<TempSecretFile> secrets;
  std::unique_ptr<SimHidDevice> device;
  LibraryConnection conn;
};

using Received = std::vector<std::pair<uint8_t, Bytes>>;

// Before keying, 80 CA goes in plaintext. Setting the key sends 80 4A, 80 4E and then 80 7A
// carrying 128 bytes, all in plaintext. The wallet recovers a 128-byte block: 00 20, then the
// 32-byte key, then 94 bytes of BB (2 + 32 + 94 = 128).
TEST_F(EWallet, KeyExchangeThenEncipheredRequestsThenClear) {
  Bytes reply;
  ASSERT_EQ(rawRequest(&reply), COS_OK);
  EXPECT_EQ(reply, hex("45 57 4C 54 90 00"));
  EXPECT_EQ(received(), (Received{{0xD0, hex("80 CA 00 00 00")}}));  // plaintext before any key

  const Bytes key = sessionKey();
  ASSERT_EQ(setKey(key), COS_OK);
  const auto exchange = wallet.history();
  ASSERT_EQ(exchange.size(), 3u);
  EXPECT_EQ(exchange[0].apdu, hex("80 4A 00 00 00"));
  EXPECT_EQ(exchange[1].apdu, hex("80 4E 00 00 00"));
  EXPECT_EQ(Bytes(exchange[2].apdu.begin(), exchange[2].apdu.begin() + 5), hex("80 7A 00 00 80"));
  EXPECT_EQ(exchange[2].apdu.size(), 5u + 128u);
  for (const auto& r : exchange) EXPECT_FALSE(r.enciphered);
  Bytes block = {0x00, 0x20};
  block.insert(block.end(), key.begin(), key.end());
  block.resize(128, 0xBB);  // 94 bytes of BB
  EXPECT_EQ(wallet.lastKeyBlock(), block);
  EXPECT_EQ(wallet.sessionKey(), key);
  ASSERT_NE(link()->cryptInForce(), nullptr);
  EXPECT_EQ(link()->cryptInForce()->m_channelId, wallet.sessionChannel());  // answer byte 0x75 - 0x40
  wallet.clearHistory();

  // Once keyed, the same request arrives enciphered on channel 0x35, which is the session channel
  // from the exchange.
  ASSERT_EQ(rawRequest(&reply), COS_OK);
  EXPECT_EQ(reply, hex("45 57 4C 54 90 00"));
  const auto keyed = wallet.history();
  ASSERT_EQ(keyed.size(), 1u);
  EXPECT_TRUE(keyed[0].enciphered);
  EXPECT_EQ(keyed[0].channel, 0x35);
  EXPECT_EQ(keyed[0].apdu, hex("80 CA 00 00 00"));
  wallet.clearHistory();

  // No key: only 80 7B, then the link is plaintext again.
  ASSERT_EQ(setKey({}), COS_OK);
  // Clearing the key sends only 80 7B in plaintext. Afterwards the crypt record is gone and 80 CA
  // goes back to plaintext on 0xD0.
  EXPECT_EQ(received(), (Received{{0xD0, hex("80 7B 00 00 00")}}));
  EXPECT_EQ(link()->cryptInForce(), nullptr);
  ASSERT_EQ(rawRequest(&reply), COS_OK);
  EXPECT_EQ(received(), (Received{{0xD0, hex("80 CA 00 00 00")}}));
}

// Each case changes one answer of the wallet, then checks the result code and the plaintext APDUs
// sent before the refusal. After every case the link stays plaintext, and the wallet holds no
// session key.
TEST_F(EWallet, RefusedKeyExchangesLeaveTheLinkPlaintext) {
  Bytes badSignature = keys().signature;
  // Flipping one bit in a copy of the genuine signature is enough to make verification fail.
  badSignature[10] ^= 0x01;
  const Bytes key = sessionKey();
  const Bytes modulusAnd4A = hex("80 4A 00 00 00");
  const Bytes signature4E = hex("80 4E 00 00 00");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Bytes key;
    uint32_t want;
    std::vector<Bytes> apdus;
  } cases[] = {
      {"a key of 127 bytes", [] {}, Bytes(127, 0x11), COS_ERR_ARGUMENTBAD, {}},
      {"a signature that does not verify", [&] { wallet.answerWith(0x4E, badSignature); }, key, COS_ERR_CRYPTO_FAIL,
       {modulusAnd4A, signature4E}},
      {"a 64-byte modulus", [&] { wallet.answerWith(0x4A, Bytes(64, 0xC3)); }, key, COS_ERR_RECEIVE_DATA_INVALID,
       {modulusAnd4A}},
      {"a refused modulus request", [&] { wallet.failNext(0x4A, 0x6D00); }, key, COS_ERR_COMMAND_INVALID,
       {modulusAnd4A}},
      {"an empty answer to 80 7A", [&] { wallet.answerWith(0x7A, {}); }, key, COS_ERR_RECEIVE_DATA_INVALID,
       {modulusAnd4A, signature4E, hex("80 7A 00 00 80")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_EQ(setKey(c.key), c.want);
    std::vector<Bytes> apdus;
    for (const auto& [channel, apdu] : received()) {
      EXPECT_EQ(channel, 0xD0);
      // 80 7A's data is the sealed block: its header stands for it.
      apdus.push_back(apdu.size() > 5 && apdu[1] == 0x7A ? Bytes(apdu.begin(), apdu.begin() + 5) : apdu);
    }
    EXPECT_EQ(apdus, c.apdus);
    EXPECT_EQ(link()->cryptInForce(), nullptr);
    EXPECT_TRUE(wallet.sessionKey().empty());
    // The genuine signature and modulus are put back after each case, so the next case starts from
    // correct answers.
    wallet.answerWith(0x4E, keys().signature);
    wallet.answerWith(0x4A, SimEWallet::modulus(keys().wallet.get()));
  }
  Bytes reply;
  ASSERT_EQ(rawRequest(&reply), COS_OK);
  EXPECT_EQ(received(), (Received{{0xD0, hex("80 CA 00 00 00")}}));
}

// Only a 32-byte key suits the channel's AES-256: another length is refused
// before anything is sent, and the key in force stays in force.
TEST_F(EWallet, KeysOfAnotherLengthThan32AreRefusedAndTheKeyInForceStays) {
  const Bytes key = sessionKey();
  ASSERT_EQ(setKey(key), COS_OK);
  wallet.clearHistory();
  // Lengths on both sides of 32 are each refused before any APDU is sent. The wallet keeps the
  // first key, and the keyed request still succeeds.
  for (const size_t length : {size_t{1}, size_t{16}, size_t{31}, size_t{33}, size_t{126}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(setKey(Bytes(length, 0x5A)), COS_ERR_ARGUMENTBAD);
    EXPECT_TRUE(wallet.history().empty()) << "sent before the length was checked";
    EXPECT_EQ(wallet.sessionKey(), key);
    Bytes reply;
    ASSERT_EQ(rawRequest(&reply), COS_OK) << "the channel lost its key";
    EXPECT_EQ(reply, hex("45 57 4C 54 90 00"));
    wallet.clearHistory();
  }
}

// The secret file holds only a comment, so there is no verification modulus.
class EWalletWithoutVerificationKey : public EWallet {
 protected:
  void SetUp() override { open("# no verification key\n"); }
};

// Without the verification key, keying fails as CRYPTO_FAIL before anything is sent, yet clearing
// still sends 80 7B.
TEST_F(EWalletWithoutVerificationKey, KeyingIsRefusedBeforeSendingAndClearingStillWorks) {
  EXPECT_EQ(setKey(sessionKey()), COS_ERR_CRYPTO_FAIL);
  EXPECT_TRUE(wallet.history().empty());
  EXPECT_EQ(link()->cryptInForce(), nullptr);
  EXPECT_EQ(setKey({}), COS_OK);
  EXPECT_EQ(received(), (Received{{0xD0, hex("80 7B 00 00 00")}}));
}

// Disconnecting with a key in force sends 80 7B in plaintext and releases the HID device. When 80
// 7B is refused, the result is COMMAND_INVALID, but the device is still released.
TEST_F(EWallet, DisconnectClearsTheKeyInPlainAndAlwaysClosesTheDevice) {
  struct Case {
    const char* what;
    bool fail7B;
    uint32_t want;
  } cases[] = {{"80 7B answered", false, COS_OK}, {"80 7B refused", true, COS_ERR_COMMAND_INVALID}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case's disconnect leaves no context, so the second case connects again.
    if (!conn.ctx) {
      ASSERT_EQ(conn.open(0, device->path()), COS_OK);
    }
    ASSERT_EQ(setKey(sessionKey()), COS_OK);
    wallet.clearHistory();
    if (c.fail7B) wallet.failNext(0x7B, 0x6D00);
    const unsigned releases = device->counters().releases;
    EXPECT_EQ(COSAPI_DisConnect(conn.ctx, nullptr), c.want);
    // The context has been disconnected, so it is cleared here; otherwise LibraryConnection's
    // destructor would disconnect it a second time.
    conn.ctx = nullptr;
    EXPECT_EQ(received(), (Received{{0xD0, hex("80 7B 00 00 00")}}));
    EXPECT_GT(device->counters().releases, releases);
  }
}

}  // namespace
