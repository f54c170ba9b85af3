// The TF card through the entry layer: the secure element (library type 43)
// and the block store (type 44), each behind the device layer a caller
// registers for its transport type.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "AuthAPI_CCoreTF.h"
#include "BaseAPIEx_CCore.h"
#include "BaseAPIEx_CCoreCryptStore.h"
#include "COSAPI_SDRecords.h"
#include "COSCommon.h"
#include "DevAPI_CCoreBlockDisk.h"
#include "DevAPI_CCoreTF.h"
#include "DiskAPI_CCoreBlockDisk.h"
#include "FenwaAPI_CCoreTF.h"
#include "LibraryConnection.h"
#include "RecvParser_SKF.h"
#include "SimDeviceLayer.h"
#include "SimTfCard.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is seed + 7·i truncated to 8 bits (seed 0x30 gives 0x30, 0x37, 0x3E, …), so the content
// is deterministic and varies from byte to byte, and a shifted or misplaced byte makes a
// comparison fail.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

/* ---- The secure element on the layer of transport type 40 ---- */

class SecureElement : public testing::Test {
 protected:
  // The simulated layer must register for transport type 40 before library type 43 is opened on
  // its path. A failed ASSERT here ends the test before its body runs. The history is cleared
  // last, so APDUs exchanged while opening never count in a test's expectations.
  void SetUp() override {
    ASSERT_EQ(m_layer.registerStatus(), DEVIO_OK);
    ASSERT_EQ(m_conn.open(43, m_layer.path()), COS_OK);
    m_dev = dynamic_cast<DevAPI_CCoreTF*>(m_conn.instance()->devAPI());
    m_auth = dynamic_cast<AuthAPI_CCoreTF*>(m_conn.instance()->authAPI());
    m_fenwa = dynamic_cast<FenwaAPI_CCoreTF*>(m_conn.instance()->fenwaAPI());
    ASSERT_NE(m_dev, nullptr);
    ASSERT_NE(m_auth, nullptr);
    ASSERT_NE(m_fenwa, nullptr);
    m_card.clearHistory();
  }
  // The handle of the open connection, passed as the first argument of every API call.
  void* h() const { return m_conn.handle(); }
  std::vector<SimTfCard::Apdu> apdus() const { return m_card.apdus(); }
  // Packs CLA, INS, P1 and P2 into four bytes so one comparison checks the whole command header.
  static Bytes head(const SimTfCard::Apdu& a) { return {a.cla, a.ins, a.p1, a.p2}; }

  // Declared before m_layer so the card exists when its layerHandler is handed to the layer;
  // members are destroyed in reverse order, so the connection goes before the layer and the card.
  SimTfCard m_card;
  SimDeviceLayer m_layer{40, m_card.layerHandler()};
  LibraryConnection m_conn;
  DevAPI_CCoreTF* m_dev = nullptr;
  AuthAPI_CCoreTF* m_auth = nullptr;
  FenwaAPI_CCoreTF* m_fenwa = nullptr;
};

// A 13-byte header passed to key imports and work-key ciphers; its first byte also enters the
// simulated cipher's XOR at the check of the encrypted output.
const uint8_t kHeader[13] = {0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

}  // namespace

// The device, auth and fenwa objects all hold the one base transport, and type 43 builds no disk
// object. getDeviceInfo answers flag 0, refuses the serial-number flag as unsupported and refuses
// a null output.
TEST_F(SecureElement, TheCoreMakesItsThreeObjectsOnOneTransport) {
  auto* transport = dynamic_cast<BaseAPIEx_CCore*>(m_conn.instance()->baseAPI());
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(m_dev->transport(), transport);
  EXPECT_EQ(m_auth->transport(), transport);
  EXPECT_EQ(m_fenwa->transport(), transport);
  EXPECT_EQ(m_conn.instance()->diskAPI(), nullptr);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(m_dev->getDeviceInfo(h(), nullptr, 0, &info), COS_OK);
  EXPECT_EQ(m_dev->getDeviceInfo(h(), nullptr, COSAPI_DEVINFO_SN, &info), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(m_dev->getDeviceInfo(h(), nullptr, 0, nullptr), COS_ERR_ARGUMENTBAD);

  // The raw pass-through: the reply with its status word.
  const Bytes apdu = {0x80, 0x92, 0x00, 0x00};
  // length goes in as the buffer's capacity (16) and comes back as the reply's size: 6 bytes here,
  // the last two being the status word 0x90 0x00, which the pass-through keeps.
  Bytes out(16);
  uint64_t length = out.size();
  ASSERT_EQ(m_dev->sendCommand(h(), nullptr, apdu.data(), apdu.size(), out.data(), &length), COS_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(length)), (Bytes{0xEF, 0x40, 0x18, 0x00, 0x90, 0x00}));
  EXPECT_TRUE(apdus().size() == 1);
}

// A wrong PIN ends with the card's status 0x63C2 mapped through receiveData2COSRet, so the auth
// object returns the mapped code rather than a fixed one.
TEST_F(SecureElement, PinCommands) {
  const Bytes pin = {'1', '2', '3', '4'};
  const Bytes other = {'9', '8', '7', '6'};
  ASSERT_EQ(m_auth->verifyPIN(h(), nullptr, 0, pin.data(), pin.size()), COS_OK);
  EXPECT_EQ(m_auth->verifyPIN(h(), nullptr, 0, other.data(), other.size()),
            RecvParser_SKF::receiveData2COSRet(0x63C2));

  // changePIN sends INS 0x8A, P1 1 with old and new PIN each length-prefixed and joined by 0x0A:
  // 0x04 '1234' 0x0A 0x04 '9876', 11 bytes in all.
  ASSERT_EQ(m_auth->changePIN(h(), nullptr, 0, pin.data(), pin.size(), other.data(), other.size()), COS_OK);
  const auto change = apdus().back();
  EXPECT_EQ(head(change), (Bytes{0x80, 0x8A, 0x01, 0x00}));
  EXPECT_EQ(change.data, (Bytes{0x04, '1', '2', '3', '4', 0x0A, 0x04, '9', '8', '7', '6'}));
  EXPECT_EQ(m_card.pin(), other);

  // initPIN sends only the 0x0A-tagged, length-prefixed new PIN. Retry count (INS 0x20, no data)
  // and init state come back as one reply byte each; the card reports 2 and 1.
  ASSERT_EQ(m_auth->initPIN(h(), nullptr, 0, pin.data(), pin.size()), COS_OK);
  EXPECT_EQ(apdus().back().data, (Bytes{0x0A, 0x04, '1', '2', '3', '4'}));
  uint64_t count = 0;
  ASSERT_EQ(m_auth->getRetryCount(h(), nullptr, 0, &count), COS_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(head(apdus().back()), (Bytes{0x80, 0x20, 0x00, 0x00}));
  EXPECT_TRUE(apdus().back().data.empty());
  uint8_t state = 0;
  ASSERT_EQ(m_auth->getPINInitState(h(), nullptr, 0, &state), COS_OK);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(m_auth->clearPINState(h(), nullptr, 0), COS_OK);
  EXPECT_EQ(head(apdus().back()), (Bytes{0x80, 0x8E, 0x00, 0x00}));

  // Replies of another length than one byte.
  m_card.replyRaw(0x8C, {0x01, 0x02});
  EXPECT_EQ(m_auth->getPINInitState(h(), nullptr, 0, &state), COS_ERR_IN_DATA_INVALID);
  m_card.replyRaw(0x20, {});
  EXPECT_EQ(m_auth->getRetryCount(h(), nullptr, 0, &count), COS_ERR_IN_DATA_INVALID);
}

// PIN lengths of 33 and 0 and a null PIN are refused with COS_ERR_RECVPARSER_INVALID, on either
// side of changePIN. A null output is refused with COS_ERR_ARGUMENTBAD. An auth object built with
// a null transport returns COS_ERR_BASEAPI_INVALID. The empty call list at the end shows no case
// reached the layer.
TEST_F(SecureElement, BadPinArgumentsAreRefusedBeforeAnyExchange) {
  const Bytes tooLong(33, '1');
  const Bytes pin = {'1', '2', '3', '4'};
  struct Case {
    const char* what;
    const uint8_t* pin;
    uint64_t length;
  } cases[] = {{"33 bytes", tooLong.data(), 33}, {"0 bytes", pin.data(), 0}, {"null", nullptr, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(m_auth->verifyPIN(h(), nullptr, 0, c.pin, c.length), COS_ERR_RECVPARSER_INVALID);
    EXPECT_EQ(m_auth->initPIN(h(), nullptr, 0, c.pin, c.length), COS_ERR_RECVPARSER_INVALID);
    EXPECT_EQ(m_auth->changePIN(h(), nullptr, 0, pin.data(), pin.size(), c.pin, c.length),
              COS_ERR_RECVPARSER_INVALID);
    EXPECT_EQ(m_auth->changePIN(h(), nullptr, 0, c.pin, c.length, pin.data(), pin.size()),
              COS_ERR_RECVPARSER_INVALID);
  }
  EXPECT_EQ(m_auth->getRetryCount(h(), nullptr, 0, nullptr), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_auth->getPINInitState(h(), nullptr, 0, nullptr), COS_ERR_ARGUMENTBAD);
  AuthAPI_CCoreTF detached(nullptr);
  EXPECT_EQ(detached.verifyPIN(h(), nullptr, 0, pin.data(), pin.size()), COS_ERR_BASEAPI_INVALID);
  EXPECT_TRUE(m_layer.calls().empty());
}

// P1 follows the algorithm (0 gives 1, 1 gives 2) and P2 the RSA size (1152 gives 1, 2048 gives 2;
// 256 with algorithm 1 gives 0). The data is the single type byte. Other combinations, algorithm 2
// and type 4 are refused.
TEST_F(SecureElement, KeyPairsAndKeys) {
  struct Case {
    uint32_t type, algorithm, bits;
    uint32_t code;
    Bytes head;
  } cases[] = {
      {2, 0, 1152, COS_OK, {0x80, 0x48, 0x01, 0x01}},
      {1, 1, 256, COS_OK, {0x80, 0x48, 0x02, 0x00}},
      {3, 0, 2048, COS_OK, {0x80, 0x48, 0x01, 0x02}},
      {1, 1, 1024, COS_ERR_ARGUMENTBAD, {}},
      {1, 0, 512, COS_ERR_ARGUMENTBAD, {}},
      {1, 2, 256, COS_ERR_ARGUMENTBAD, {}},
      {4, 1, 256, COS_ERR_ARGUMENTBAD, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.algorithm << "/" << c.bits);
    // Cleared for each case, so `sent` holds only that case's APDUs and a refused case can be
    // shown to send nothing.
    m_card.clearHistory();
    EXPECT_EQ(m_fenwa->genKeyPair(h(), nullptr, c.type, c.algorithm, c.bits), c.code);
    const auto sent = apdus();
    if (c.code != COS_OK) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(head(sent[0]), c.head);
    EXPECT_EQ(sent[0].data, Bytes{static_cast<uint8_t>(c.type)});
  }

  // keyLoaded fills exactly two bytes (a two-byte heap buffer under ASan).
  auto state = std::make_unique<uint8_t[]>(2);
  ASSERT_EQ(m_fenwa->keyLoaded(h(), nullptr, 2, state.get()), COS_OK);
  EXPECT_EQ(state[0], 1);
  EXPECT_EQ(state[1], 0);
  EXPECT_EQ(m_fenwa->keyLoaded(h(), nullptr, 2, nullptr), COS_ERR_ARGUMENTBAD);
  // A one-byte reply to INS 0x46 is refused, since keyLoaded needs two bytes.
  m_card.replyRaw(0x46, {0x01});
  EXPECT_EQ(m_fenwa->keyLoaded(h(), nullptr, 2, state.get()), COS_ERR_IN_DATA_INVALID);

  Bytes id(8);
  uint32_t length = static_cast<uint32_t>(id.size());
  // Selector 3 returns the simulated card's ID 'K','I','D',3 with length set to 4; selector 0 and
  // a null length are refused.
  ASSERT_EQ(m_fenwa->getKeyID(h(), nullptr, 3, id.data(), &length), COS_OK);
  EXPECT_EQ(Bytes(id.begin(), id.begin() + length), (Bytes{'K', 'I', 'D', 3}));
  EXPECT_EQ(m_fenwa->getKeyID(h(), nullptr, 0, id.data(), &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_fenwa->getKeyID(h(), nullptr, 1, id.data(), nullptr), COS_ERR_ARGUMENTBAD);

  const Bytes key = pattern(16, 0x30);
  m_card.clearHistory();
  // Selector 2 becomes P2 of INS 0x4C. The data is the 13-byte header, then the key length 16 as
  // 0x10, then the key. The work key uses INS 0x4E, with the selector as P2 and its last two
  // arguments as the last two data bytes.
  ASSERT_EQ(m_fenwa->importMainKey(h(), nullptr, kHeader, key.data(), 16, 16, 2), COS_OK);
  ASSERT_EQ(m_fenwa->importWorkKey(h(), nullptr, kHeader, key.data(), 16, 16, 1, 0xAA, 0xBB), COS_OK);
  const auto sent = apdus();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(head(sent[0]), (Bytes{0x80, 0x4C, 0x00, 0x02}));
  Bytes mainData(kHeader, kHeader + 13);
  mainData.push_back(0x10);
  mainData.insert(mainData.end(), key.begin(), key.end());
  EXPECT_EQ(sent[0].data, mainData);
  EXPECT_EQ(head(sent[1]), (Bytes{0x80, 0x4E, 0x00, 0x01}));
  EXPECT_EQ(Bytes(sent[1].data.end() - 2, sent[1].data.end()), (Bytes{0xAA, 0xBB}));
  // Every call runs while the array is initialised. The history was last cleared before the two
  // imports, so a count still at 2 afterwards proves that none of the refused calls sent anything.
  struct Refused {
    const char* what;
    uint32_t rc;
  } refused[] = {
      {"main key of 15 bytes", m_fenwa->importMainKey(h(), nullptr, kHeader, key.data(), 15, 16, 1)},
      {"main key size 8", m_fenwa->importMainKey(h(), nullptr, kHeader, key.data(), 16, 8, 1)},
      {"main key selector 3", m_fenwa->importMainKey(h(), nullptr, kHeader, key.data(), 16, 16, 3)},
      {"main key without header", m_fenwa->importMainKey(h(), nullptr, nullptr, key.data(), 16, 16, 1)},
      {"work key of 15 bytes", m_fenwa->importWorkKey(h(), nullptr, kHeader, key.data(), 15, 16, 1, 0, 0)},
      {"work key selector 0", m_fenwa->importWorkKey(h(), nullptr, kHeader, key.data(), 16, 16, 0, 0, 0)},
  };
  for (const Refused& r : refused) EXPECT_EQ(r.rc, COS_ERR_ARGUMENTBAD) << r.what;
  EXPECT_EQ(apdus().size(), 2u);
}

// Selector 1 returns 64 bytes starting with 0xA0. In the cases below the reported length is the
// reply's length less its leading byte (145 gives 144, 2 gives 1). RSA replies of 130 bytes, SM2
// replies of 66 bytes and empty replies are refused, while a leading byte the code doesn't check
// for passes with any length.
TEST_F(SecureElement, ExportPubKeyChecksTheReplyLength) {
  Bytes out(300);
  uint32_t length = static_cast<uint32_t>(out.size());
  ASSERT_EQ(m_fenwa->exportPubKey(h(), nullptr, 1, out.data(), &length), COS_OK);
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(out[0], 0xA0);

  struct Case {
    const char* what;
    Bytes reply;
    uint32_t code;
    uint32_t keyLength;
  } cases[] = {
      {"RSA with 130 bytes", Bytes(130, 0x01), COS_ERR_IN_DATA_INVALID, 0},
      {"RSA-1152 with 145 bytes", Bytes(145, 0x01), COS_OK, 144},
      {"SM2 with 66 bytes", Bytes(66, 0x02), COS_ERR_IN_DATA_INVALID, 0},
      {"an empty reply", {}, COS_ERR_IN_DATA_INVALID, 0},
      {"another algorithm with any length", {0x07, 0x01}, COS_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_card.setPublicKey(c.reply);
    length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(m_fenwa->exportPubKey(h(), nullptr, 2, out.data(), &length), c.code);
    if (c.code == COS_OK) {
      EXPECT_EQ(length, c.keyLength);
    }
  }
  EXPECT_EQ(m_fenwa->exportPubKey(h(), nullptr, 2, out.data(), nullptr), COS_ERR_ARGUMENTBAD);
}

// With a null output only the size is reported (9000), and the size query runs through the card
// too, hence the clearHistory before the real call.
TEST_F(SecureElement, WorkKeyCiphersGoInPiecesAndCollectTheResult) {
  const Bytes data = pattern(9000, 3);
  uint32_t length = 0;
  ASSERT_EQ(m_fenwa->encryptWithWorkKey(h(), nullptr, data.data(), 9000, kHeader, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 9000u) << "a null output gives the size";

  m_card.clearHistory();
  Bytes out(9000);
  length = static_cast<uint32_t>(out.size());
  ASSERT_EQ(m_fenwa->encryptWithWorkKey(h(), nullptr, data.data(), 9000, kHeader, out.data(), &length), COS_OK);
  const auto sent = apdus();
  ASSERT_EQ(sent.size(), 4u);
  // The opening APDU (INS 0x50) carries the header, then the total length big-endian: 9000 =
  // 0x2328, giving bytes 0x23 0x28.
  Bytes opening(kHeader, kHeader + 13);
  opening.push_back(0x23);
  opening.push_back(0x28);
  EXPECT_EQ(head(sent[0]), (Bytes{0x80, 0x50, 0x00, 0x00}));
  EXPECT_EQ(sent[0].data, opening);
  // 9000 bytes go out in pieces of at most 4000: two with P1 1, then the last 1000 with P1 2.
  const struct {
    uint8_t p1;
    size_t size;
  } pieces[] = {{1, 4000}, {1, 4000}, {2, 1000}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i + 1].p1, pieces[i].p1);
    EXPECT_EQ(sent[i + 1].data.size(), pieces[i].size);
  }
  Bytes expected = data;
  // The simulated card XORs each byte with kCipherKey ^ kHeader[0], so the output can be
  // predicted, and decrypting with the same header restores the input.
  for (uint8_t& b : expected) b ^= SimTfCard::kCipherKey ^ kHeader[0];
  EXPECT_EQ(out, expected);

  // Decryption undoes it.
  Bytes back(9000);
  length = static_cast<uint32_t>(back.size());
  ASSERT_EQ(m_fenwa->decryptWithWorkKey(h(), nullptr, out.data(), 9000, kHeader, back.data(), &length), COS_OK);
  EXPECT_EQ(back, data);
  EXPECT_EQ(apdus().back().ins, 0x52);

  // Refused before anything is sent: lengths the 2-byte field cannot carry,
  // empty or missing data, no header.
  m_card.clearHistory();
  // 70000 exceeds 65535, the largest value the two-byte length field holds.
  const Bytes big(70000, 0x01);
  length = 0;
  EXPECT_EQ(m_fenwa->encryptWithWorkKey(h(), nullptr, big.data(), 70000, kHeader, nullptr, &length),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_fenwa->encryptWithWorkKey(h(), nullptr, data.data(), 0, kHeader, nullptr, &length),
            COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_fenwa->decryptWithWorkKey(h(), nullptr, nullptr, 16, kHeader, nullptr, &length), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_fenwa->decryptWithWorkKey(h(), nullptr, data.data(), 16, nullptr, nullptr, &length),
            COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(apdus().empty());

  // A short buffer after the exchange leaves the length as it was.
  length = 10;
  EXPECT_EQ(m_fenwa->encryptWithWorkKey(h(), nullptr, data.data(), 100, kHeader, out.data(), &length),
            COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 10u);
}

// The opening write (P2 0x04) carries the length 4001 as 0x0F 0xA1 and the id big-endian. Then
// come a 4000-byte piece with P1 1 and the last byte with P1 2.
TEST_F(SecureElement, CertificatesAreWrittenAndReadInPieces) {
  const Bytes cert = pattern(4001, 9);
  ASSERT_EQ(m_fenwa->writeCert(h(), nullptr, 0x01020304, cert.data(), 4001), COS_OK);
  auto sent = apdus();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(head(sent[0]), (Bytes{0x80, 0x82, 0x00, 0x04}));
  EXPECT_EQ(sent[0].data, (Bytes{0x0F, 0xA1, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(head(sent[1]), (Bytes{0x80, 0x82, 0x01, 0x00}));
  EXPECT_EQ(head(sent[2]), (Bytes{0x80, 0x82, 0x02, 0x00}));
  EXPECT_EQ(m_card.cert(0x01020304), cert);

  m_card.clearHistory();
  Bytes out(5000);
  uint32_t length = static_cast<uint32_t>(out.size());
  // The read first asks for the stored length with the id (INS 0x84), then requests pieces by
  // size: 0x0FA0 = 4000 with P1 1, then 0x0001 with P1 2.
  ASSERT_EQ(m_fenwa->readCert(h(), nullptr, 0x01020304, out.data(), &length), COS_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + length), cert);
  sent = apdus();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(head(sent[0]), (Bytes{0x80, 0x84, 0x00, 0x00}));
  EXPECT_EQ(sent[0].data, (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(sent[1].p1, 1);
  EXPECT_EQ(sent[1].data, (Bytes{0x0F, 0xA0}));
  EXPECT_EQ(sent[2].p1, 2);
  EXPECT_EQ(sent[2].data, (Bytes{0x00, 0x01}));

  // A stored length of exactly one piece: one request, P1 2.
  m_card.putCert(7, pattern(4000, 1));
  m_card.clearHistory();
  length = static_cast<uint32_t>(out.size());
  ASSERT_EQ(m_fenwa->readCert(h(), nullptr, 7, out.data(), &length), COS_OK);
  sent = apdus();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].p1, 2);
  EXPECT_EQ(sent[1].data, (Bytes{0x0F, 0xA0}));

  // A piece shorter than asked for is a fault, not a shorter certificate.
  m_card.shortCertPieces(true);
  length = static_cast<uint32_t>(out.size());
  EXPECT_EQ(m_fenwa->readCert(h(), nullptr, 7, out.data(), &length), COS_ERR_IN_DATA_INVALID);
  m_card.clearFaults();
  // A stored length that is not 2 bytes.
  m_card.replyRaw(0x84, {0x0F});
  EXPECT_EQ(m_fenwa->readCert(h(), nullptr, 7, out.data(), &length), COS_ERR_IN_DATA_INVALID);
  m_card.clearFaults();
  EXPECT_EQ(m_fenwa->readCert(h(), nullptr, 7, out.data(), nullptr), COS_ERR_ARGUMENTBAD);

  m_card.clearHistory();
  // 65536 is one past the two-byte limit, and 0 is refused as well; neither sends an APDU.
  const Bytes big(65536, 0x01);
  EXPECT_EQ(m_fenwa->writeCert(h(), nullptr, 7, big.data(), 65536), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(m_fenwa->writeCert(h(), nullptr, 7, cert.data(), 0), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(apdus().empty());

  // Deleting one certificate sends P1 1 with the id as four big-endian bytes (7 becomes 00 00 00
  // 07). Deleting all sends P1 0 with no id, and afterwards the card holds neither certificate.
  ASSERT_EQ(m_fenwa->deleteCert(h(), nullptr, 7), COS_OK);
  EXPECT_EQ(head(apdus().back()), (Bytes{0x80, 0x86, 0x01, 0x00}));
  EXPECT_EQ(apdus().back().data, (Bytes{0x00, 0x00, 0x00, 0x07}));
  EXPECT_FALSE(m_card.cert(7));
  ASSERT_EQ(m_fenwa->deleteAllCerts(h(), nullptr), COS_OK);
  EXPECT_EQ(head(apdus().back()), (Bytes{0x80, 0x86, 0x00, 0x00}));
  EXPECT_FALSE(m_card.cert(0x01020304));
}

// whoAmI adds 0x30 to reply bytes 9 to 12, so 0x05 at index 9 comes back as 0x35, the character
// '5'. A 12-byte reply is too short and is refused.
TEST_F(SecureElement, IdentityFlashAndFreeSpace) {
  Bytes who = pattern(16, 0);
  who[9] = 0x05;
  m_card.setWhoAmI(who);
  Bytes out(32);
  uint32_t length = static_cast<uint32_t>(out.size());
  ASSERT_EQ(m_fenwa->whoAmI(h(), nullptr, out.data(), &length), COS_OK);
  Bytes expected = who;
  for (size_t i = 9; i <= 12; ++i) expected[i] = static_cast<uint8_t>(expected[i] + 0x30);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + length), expected);
  EXPECT_EQ(out[9], 0x35);
  m_card.setWhoAmI(pattern(12, 0));
  EXPECT_EQ(m_fenwa->whoAmI(h(), nullptr, out.data(), &length), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(m_fenwa->whoAmI(h(), nullptr, out.data(), nullptr), COS_ERR_ARGUMENTBAD);

  // A null output for the flash ID reports only its size, 4.
  length = 0;
  ASSERT_EQ(m_fenwa->getFlashID(h(), nullptr, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(m_fenwa->getFlashID(h(), nullptr, out.data(), nullptr), COS_ERR_ARGUMENTBAD);

  // The card's default free space is the three bytes 01 02 03, read big-endian as 0x010203. Two
  // bytes are refused, and a null output gives COS_ERR_RECVPARSER_INVALID rather than
  // COS_ERR_ARGUMENTBAD.
  uint32_t space = 0;
  ASSERT_EQ(m_fenwa->getFreeSpaceSize(h(), nullptr, &space), COS_OK);
  EXPECT_EQ(space, 0x010203u);
  m_card.setFreeSpace({0x01, 0x02});
  EXPECT_EQ(m_fenwa->getFreeSpaceSize(h(), nullptr, &space), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(m_fenwa->getFreeSpaceSize(h(), nullptr, nullptr), COS_ERR_RECVPARSER_INVALID);
}

// P1 1 and P1 3 of INS 0x54 are made to fail, yet all four APDUs (P1 0 to 3) are still sent, and
// the result is the mapped status of the first failure, 0x6982.
TEST_F(SecureElement, DestroySendsAllFourAndReturnsTheFirstFailure) {
  m_card.failWith(0x54, 1, 0x6982);
  m_card.failWith(0x54, 3, 0x6A82);
  EXPECT_EQ(m_fenwa->destroySEKey(h(), nullptr), RecvParser_SKF::receiveData2COSRet(0x6982));
  const auto sent = apdus();
  ASSERT_EQ(sent.size(), 4u);
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(head(sent[i]), (Bytes{0x80, 0x54, i, 0x00}));
  m_card.clearFaults();
  EXPECT_EQ(m_fenwa->destroySEKey(h(), nullptr), COS_OK);
}

namespace {

/* ---- The block store on the layer of transport type 41 ---- */

/* A RAM disk of 64 sectors of 512 bytes answering commands 2, 3 and 4 through
 * their records; it reports `sectorSize` for command 2. */
class BlockStore : public testing::Test {
 protected:
  // Library type 44 is opened on the layer for transport type 41. The disk and device objects must
  // share one CryptStore transport. Calls made during open are cleared so tests count only their
  // own.
  void SetUp() override {
    ASSERT_EQ(m_layer.registerStatus(), DEVIO_OK);
    ASSERT_EQ(m_conn.open(44, m_layer.path()), COS_OK);
    m_disk = dynamic_cast<DiskAPI_CCoreBlockDisk*>(m_conn.instance()->diskAPI());
    ASSERT_NE(m_disk, nullptr);
    auto* transport = dynamic_cast<BaseAPIEx_CCoreCryptStore*>(m_conn.instance()->baseAPI());
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(m_disk->transport(), transport);
    auto* dev = dynamic_cast<DevAPI_CCoreBlockDisk*>(m_conn.instance()->devAPI());
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->transport(), transport);
    m_layer.clearCalls();
  }

  // Dispatches on the command in the call's context. The size query writes m_sectorSize into its
  // record even when it returns a failure, so a test can set both independently. Reads and writes
  // are logged to m_seen, then checked against m_ram with 512-byte sectors.
  uint32_t serve(const SimDeviceLayer::Call& call) {
    switch (call.context.command) {
      case COSAPI_SD_COMMAND_GETSIZE:
        static_cast<_device_paramter_getsize_sd*>(call.context.argument)->size = m_sectorSize;
        return m_sizeResult;
      case COSAPI_SD_COMMAND_READ: {
        auto* r = static_cast<_device_paramter_read_sd*>(call.context.argument);
        m_seen.push_back({call.context.command, r->startSector, r->buffer, r->length});
        // Example: start 199, length 4096 gives 101888 + 4096 = 105984, more than the 102400 bytes
        // of m_ram, so the layer answers DEVIO_ERR_ARGUMENTBAD.
        if (r->startSector * 512 + r->length > m_ram.size()) return DEVIO_ERR_ARGUMENTBAD;
        if (r->length) std::memcpy(r->buffer, m_ram.data() + r->startSector * 512, r->length);
        return DEVIO_OK;
      }
      case COSAPI_SD_COMMAND_WRITE: {
        auto* w = static_cast<_device_paramter_write_sd*>(call.context.argument);
        m_seen.push_back({call.context.command, w->startSector, w->data, w->length});
        if (w->startSector * 512 + w->length > m_ram.size()) return DEVIO_ERR_ARGUMENTBAD;
        if (w->length) std::memcpy(m_ram.data() + w->startSector * 512, w->data, w->length);
        return DEVIO_OK;
      }
      default:
        return DEVIO_ERR_CALL_NOT_SUPPORTED;
    }
  }
  void* h() const { return m_conn.handle(); }

  // Records the pointer as well as the numbers, so the defaulted == also proves the caller's own
  // buffer reached the layer and no copy was passed.
  struct Seen {
    uint32_t command;
    uint64_t start;
    const void* buffer;
    uint64_t length;
    bool operator==(const Seen&) const = default;
  };
  // m_ram holds 200 sectors of 512 bytes of patterned data, so a read from the wrong offset does
  // not match.
  Bytes m_ram = pattern(200 * 512, 0x40);
  uint64_t m_sectorSize = 4096;
  uint32_t m_sizeResult = DEVIO_OK;  // what the size query answers (its record filled all the same)
  std::vector<Seen> m_seen;
  // Declared after the fields serve() uses, so they exist before the layer can call back. The
  // handler ignores the reply-buffer arguments.
  SimDeviceLayer m_layer{41, [this](const SimDeviceLayer::Call& call, uint8_t*, uint32_t*) { return serve(call); }};
  LibraryConnection m_conn;
  DiskAPI_CCoreBlockDisk* m_disk = nullptr;
};

}  // namespace

// 8 sectors at 100 reach the layer as command 4 with 8 × 512 = 4096 bytes. A write of 3 sectors at
// 7 is command 3 with 1536 bytes. It is m_seen[1] because the read-back is logged after it.
TEST_F(BlockStore, ReadsAndWritesGoThroughTheRecords) {
  Bytes buf(8 * 512);
  ASSERT_EQ(m_disk->readBlockData(h(), nullptr, 100, buf.data(), 8), COS_OK);
  ASSERT_EQ(m_seen.size(), 1u);
  EXPECT_EQ(m_seen[0], (Seen{4, 100, buf.data(), 4096}));
  EXPECT_EQ(buf, Bytes(m_ram.begin() + 100 * 512, m_ram.begin() + 108 * 512));

  const Bytes data = pattern(3 * 512, 0x99);
  ASSERT_EQ(m_disk->writeBlockData(h(), nullptr, 7, data.data(), 3), COS_OK);
  Bytes back(3 * 512);
  ASSERT_EQ(m_disk->readBlockData(h(), nullptr, 7, back.data(), 3), COS_OK);
  EXPECT_EQ(back, data);
  EXPECT_EQ(m_seen[1], (Seen{3, 7, data.data(), 1536}));

  // A count of 0 still calls the layer, with a byte count of 0.
  ASSERT_EQ(m_disk->writeBlockData(h(), nullptr, 5, data.data(), 0), COS_OK);
  EXPECT_EQ(m_seen.back(), (Seen{3, 5, data.data(), 0}));
  // A layer failure comes back converted.
  EXPECT_EQ(m_disk->readBlockData(h(), nullptr, 199, buf.data(), 8), COS_ERR_ARGUMENTBAD);
}

// getSectorSize returns the layer's 4096, while a one-sector read still moves 512 bytes, so
// transfer sizes do not follow the reported sector size.
TEST_F(BlockStore, SectorSizeIsTheLayersWhileTransfersKeep512) {
  uint64_t size = 0;
  ASSERT_EQ(m_disk->getSectorSize(h(), nullptr, &size), COS_OK);
  EXPECT_EQ(size, 4096u);
  Bytes buf(512);
  ASSERT_EQ(m_disk->readBlockData(h(), nullptr, 0, buf.data(), 1), COS_OK);
  EXPECT_EQ(m_seen.back().length, 512u);

  // A failing size query leaves the output as it was, whatever the record holds.
  m_sizeResult = DEVIO_ERR_ARGUMENTBAD;
  m_sectorSize = 1024;
  size = 77;
  EXPECT_EQ(m_disk->getSectorSize(h(), nullptr, &size), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(m_layer.calls().back().context.command, COSAPI_SD_COMMAND_GETSIZE);
}

// Each call runs while the array is initialised. A count of 2^62 sectors times 512 bytes needs
// 2^71, beyond 64 bits, and is refused. The empty call list shows no case reached the layer.
TEST_F(BlockStore, RefusalsMakeNoCall) {
  Bytes buf(512);
  struct Case {
    const char* what;
    uint32_t rc;
    uint32_t expected;
  } cases[] = {
      {"lock", m_disk->lockDisk(h(), nullptr, 0), COS_ERR_NOT_SUPPORTED},
      {"unlock", m_disk->unlockDisk(h(), nullptr, 0), COS_ERR_NOT_SUPPORTED},
      {"read into a null buffer", m_disk->readBlockData(h(), nullptr, 0, nullptr, 1), COS_ERR_ARGUMENTBAD},
      {"write from a null buffer", m_disk->writeBlockData(h(), nullptr, 0, nullptr, 1), COS_ERR_ARGUMENTBAD},
      {"a count of 2^62 sectors", m_disk->readBlockData(h(), nullptr, 0, buf.data(), uint64_t{1} << 62),
       COS_ERR_ARGUMENTBAD},
      {"a null sector-size output", m_disk->getSectorSize(h(), nullptr, nullptr), COS_ERR_ARGUMENTBAD},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;
  EXPECT_TRUE(m_layer.calls().empty());
}

// The caller's mode, timeout and LUN fields reach the layer unchanged with the command set to
// READ, and the memcmp shows the caller's own struct was left untouched.
TEST_F(BlockStore, TheCallersContextIsCopiedNotChanged) {
  _cosDeviceContext caller{};
  caller.mode = 2;
  caller.timeoutValid = 1;
  caller.timeout = 1234;
  caller.lunValid = 1;
  caller.lun = 3;
  const _cosDeviceContext before = caller;
  Bytes buf(512);
  ASSERT_EQ(m_disk->readBlockData(h(), &caller, 1, buf.data(), 1), COS_OK);
  EXPECT_EQ(std::memcmp(&caller, &before, sizeof caller), 0);
  const auto calls = m_layer.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].context.mode, 2u);
  EXPECT_EQ(calls[0].context.timeoutValid, 1);
  EXPECT_EQ(calls[0].context.timeout, 1234u);
  EXPECT_EQ(calls[0].context.lunValid, 1);
  EXPECT_EQ(calls[0].context.lun, 3u);
  EXPECT_EQ(calls[0].context.command, COSAPI_SD_COMMAND_READ);
}
