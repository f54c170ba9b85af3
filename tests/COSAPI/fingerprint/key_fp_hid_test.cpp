// The fingerprint objects of the class-FE keys, made by their Cores, against
// the simulated key behind HID reports (channel C0) on an emulated USB bus:
// the key (one-byte finger numbers, fixed texts, a polled image in blocks)
// and the key carrying a fingerprint module (32-byte identifiers, export and
// import, an image in blocks). Every APDU goes through libusb and the
// simulated key records it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "FPAPI_Key.h"
#include "FPAPI_ModuleKey.h"
#include "FPModuleCore.h"
#include "QuenbyCore.h"
#include "SimFingerImages.h"
#include "TokenOnHid.h"

namespace {
using tokentest::Bytes;
using tokentest::hex;
using tokentest::index;

// Drives the fingerprint objects of two key kinds through TokenOnHid fixtures and checks each
// call's return code against the exact APDUs the simulated key recorded; sent() hands those back
// and drains them, so each check sees only the calls since the last one. The set() keys script the
// simulated key (enrolled fingers, touches, image size and block size) before a call, and
// token.script() replaces a single reply. The key object sends an abort after every image
// transfer, while the module-key object sends none and reads images with a different command. text
// and cat build the expected byte strings from ASCII texts and hex headers.
Bytes text(const char* t) { return Bytes(t, t + std::strlen(t)); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class KeyFingers : public tokentest::TokenOnHid<QuenbyCore, FPAPI_Key> {
 protected:
  // The key fixture: channel byte C0, the type cast from 7, and the simulated token told it is a
  // plain key.
  KeyFingers() : TokenOnHid(0xC0, static_cast<_COSAPI_COSTYPE>(7)) { set("token.kind", "key"); }
};

class ModuleKeyFingers : public tokentest::TokenOnHid<FPModuleCore, FPAPI_ModuleKey> {
 protected:
  // Same channel as the key, but the module-key Core and object with the type cast from 16, and
  // the simulated token set up as a key carrying a module, so lists and results come as 32-byte
  // identifiers.
  ModuleKeyFingers() : TokenOnHid(0xC0, static_cast<_COSAPI_COSTYPE>(16)) { set("token.kind", "module_key"); }
};

// Appended after the header of every deletion APDU on the key, whether it deletes one finger or
// all of them.
const Bytes kDelete = text("u2f delete fp");
// Ends every image transfer on the key, on success, on each failure, and even for an image type
// the key refuses.
const Bytes kAbort = hex("FE 10 00 00");
}  // namespace

// Each case runs one call, then compares the APDUs it produced, in order; image_size 10 fits one
// block, so the image case reads a single block, 01 00, between the first poll, 00 00, and the
// abort.
TEST_F(KeyFingers, EachCommandGoesOnTheWireAsItsApdu) {
  set("token.fingers", "2");
  set("touch.script", "finger:2");
  set("token.image_size", "10");
  _COSAPI_VerifyFPMessage any{};
  // count starts at 5 so the check after the loop shows that the state call wrote 0 into it.
  uint64_t count = 5, length = 0;
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    std::vector<Bytes> apdus;
    uint32_t want;
  } cases[] = {
      {"verification", [&] { return fp->verifyFP(dev, nullptr, &any); },
       {cat(hex("FE 72 00 00 00 00 0D"), text("u2f verify fp"))}, COS_OK},
      {"its state", [&] { return fp->getVerifyFPState(dev, nullptr, nullptr, nullptr, &count); },
       {hex("FE 75 00 00 00 00 01")}, COS_OK},
      {"enrolment: the list, then the start", [&] { return fp->enrollFP(dev, nullptr, nullptr); },
       {hex("FE 76 80 00 00 00 00"), cat(hex("FE 71 00 00 00 00 0D"), text("u2f enroll fp"))}, COS_OK},
      {"its state", [&] { return fp->getEnrollFPState(dev, nullptr, nullptr, nullptr); },
       {hex("FE 75 00 00 00 00 01")}, COS_ERR_DEV_WAITING},
      {"abort", [&] { return fp->abortFP(dev, nullptr); }, {kAbort}, COS_OK},
      {"delete all", [&] { return fp->deleteFP(dev, nullptr, nullptr, 0); },
       {cat(hex("FE 73 00 00 00 00 0D"), kDelete)}, COS_OK},
      {"image", [&] { return fp->getSensorImage(dev, nullptr, 3, nullptr, &length); },
       {hex("FE 77 00 00"), hex("FE 78 00 00"), hex("FE 78 01 00"), kAbort}, COS_OK},
      {"image of type 1: refused, the abort all the same",
       [&] { return fp->getSensorImage(dev, nullptr, 1, nullptr, &length); }, {kAbort}, COS_ERR_NOT_SUPPORTED},
  };
  // The cases share one simulated key and run in order, so each state query follows the command of
  // the case before it.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.want) << c.what;
    EXPECT_EQ(sent(), c.apdus) << c.what;
  }
  EXPECT_EQ(count, 0u);  // a verification names no finger
  // Calibration and verifying one given finger are both refused on this key.
  EXPECT_EQ(fp->calibrateFP(dev, nullptr), COS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(fp->verifyFP(dev, nullptr, uint16_t{1}), COS_ERR_NOT_SUPPORTED);
  // The first HID report's head ends in C0, the channel the fixture was built with.
  EXPECT_EQ(firstReportHead(), hex("4B 52 56 4E C0"));
}

// A deletion sends one APDU per record, with P1 one past the index: finger 2 goes as 03 and finger
// 5 as 06.
TEST_F(KeyFingers, DeletionChecksEveryRecordFirstAndStopsAtTheFirstFailure) {
  set("token.fingers", "2 5");
  const _COSAPI_FPRecord both[] = {index(2), index(5)};
  ASSERT_EQ(fp->deleteFP(dev, nullptr, both, 2), COS_OK);
  EXPECT_EQ(sent(), (std::vector<Bytes>{cat(hex("FE 73 03 00 00 00 0D"), kDelete),
                                        cat(hex("FE 73 06 00 00 00 0D"), kDelete)}));
  // Finger 2 is gone now: its deletion fails and 5 is not asked for.
  set("token.fingers", "5");
  EXPECT_EQ(fp->deleteFP(dev, nullptr, both, 2), COS_ERR_DEV_DATA_NOT_FOUND);
  EXPECT_EQ(sent(), std::vector<Bytes>{cat(hex("FE 73 03 00 00 00 0D"), kDelete)});

  // Every record is checked before any APDU: a data record, index 255 or a zero count with records
  // is refused, and nothing is sent.
  const _COSAPI_FPRecord withData[] = {index(1), {COSAPI_FP_DATA, 0, 0}};
  const _COSAPI_FPRecord last[] = {index(1), index(255)};
  EXPECT_EQ(fp->deleteFP(dev, nullptr, withData, 2), COS_ERR_ARGUMENTBAD);
  // With P1 one past the index, 255 wraps to 00, the P1 of the delete-all APDU in the first test.
  EXPECT_EQ(fp->deleteFP(dev, nullptr, last, 2), COS_ERR_ARGUMENTBAD);  // 255 would be the delete-all command
  // A zero count with records gives CMD_TYPE_INVALID, while a zero count with no records deletes
  // every finger, as the first test shows.
  EXPECT_EQ(fp->deleteFP(dev, nullptr, both, 0), COS_ERR_CMD_TYPE_INVALID);
  EXPECT_TRUE(sent().empty());
}

// Fingers 0, 1 and 3 are enrolled, so the new finger takes the free index between them, 2; two
// good touches complete it, and the bad one in between is reported without ending the enrolment.
TEST_F(KeyFingers, EnrolmentEndsWithTheNewFingersIndexAndVerificationNamesNone) {
  set("token.fingers", "0 1 3");
  set("token.touches", "2");
  set("touch.script", "good bad good");
  ASSERT_EQ(fp->enrollFP(dev, nullptr, nullptr), COS_OK);
  _COSAPI_FPRecord out{};
  EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), COS_ERR_DEV_FP_GOOD_FINGER);
  EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), COS_ERR_DEV_FP_BAD_IMAGE);
  EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), COS_ERR_DEV_FP_GOOD_FINGER);
  // After the second good touch the next query finishes the enrolment: OK, with the record filled
  // in as an index.
  ASSERT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), COS_OK);
  EXPECT_EQ(out.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(out.value, 2u);

  set("touch.script", "finger:3");
  _COSAPI_VerifyFPMessage any{};
  ASSERT_EQ(fp->verifyFP(dev, nullptr, &any), COS_OK);
  _COSAPI_VerifyFPResult results[2]{};
  uint64_t count = 2;
  // Even with finger 3 matching, the key names no finger: count drops from 2 to 0 and the first
  // result stays zeroed.
  ASSERT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, &count), COS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(results[0].record.kind, 0u);
}

TEST_F(KeyFingers, ImageTransferAndItsFailuresAlwaysEndWithTheAbort) {
  const SimBytes whole = SimFingerImages::impression(1, 0, 7800, 1);
  uint64_t length = 0;
  // With no buffer the call only reports the size, yet it still reads every block, three here (01
  // 00 to 01 02), and then sends the abort.
  ASSERT_EQ(fp->getSensorImage(dev, nullptr, 3, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 7800u);
  EXPECT_EQ(sent(), (std::vector<Bytes>{hex("FE 77 00 00"), hex("FE 78 00 00"), hex("FE 78 01 00"),
                                        hex("FE 78 01 01"), hex("FE 78 01 02"), kAbort}));
  Bytes image(7800, 0xEE);
  // One byte short of 7800: BUFFER_TOO_SMALL, and length stays as the caller passed it, 7799, not
  // the size needed.
  length = 7799;
  EXPECT_EQ(fp->getSensorImage(dev, nullptr, 3, image.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 7799u);
  length = image.size();
  ASSERT_EQ(fp->getSensorImage(dev, nullptr, 3, image.data(), &length), COS_OK);
  EXPECT_EQ(image, whole);
  // Drains the record so the cases below see only their own APDUs.
  sent();

  struct Case {
    const char* what;
    const char* key;
    const char* value;
    uint32_t want;
    uint64_t length;
  } cases[] = {
      {"no blocks", "token.image_size", "0", COS_OK, 0},
      {"a block one byte too long", "token.image_block", "3401", COS_ERR_IN_DATA_INVALID, 77},
  };
  // Each case resets the size and block size to 7800 and 3400 and then overrides one of them;
  // length starts at 77 to show whether the call wrote it: 0 for an image of no blocks, left at 77
  // for a 3401-byte block.
  for (const auto& c : cases) {
    set("token.image_size", "7800");
    set("token.image_block", "3400");
    set(c.key, c.value);
    length = 77;
    EXPECT_EQ(fp->getSensorImage(dev, nullptr, 3, image.data(), &length), c.want) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
    auto apdus = sent();
    ASSERT_FALSE(apdus.empty());
    EXPECT_EQ(apdus.back(), kAbort) << c.what;
  }
  set("token.image_block", "3400");

  // A poll reply that names no block count.
  token.script(0xFE, 0x78, hex("E1 90 00"));
  // The transfer fails as bad input data, and the abort still goes out.
  length = 77;
  EXPECT_EQ(fp->getSensorImage(dev, nullptr, 3, image.data(), &length), COS_ERR_IN_DATA_INVALID);
  EXPECT_EQ(sent().back(), kAbort);
}

TEST_F(KeyFingers, AKeyThatKeepsWaitingEndsAtTheImageDeadline) {
  set("token.image_waits", "1000000");
  // The simulated key keeps answering the polls with waiting far past the 300 ms limit set here,
  // so the call ends in DEV_TIMEOUT.
  fp->setImageWaitLimitMs(300);
  uint64_t length = 0;
  EXPECT_EQ(fp->getSensorImage(dev, nullptr, 3, nullptr, &length), COS_ERR_DEV_TIMEOUT);
  const auto apdus = sent();
  // At least the opening command, one poll and the abort.
  ASSERT_GE(apdus.size(), 3u);
  EXPECT_EQ(apdus.back(), kAbort);
  // Polls 20 ms apart within 300 ms: a bounded number, however slow the link.
  const auto polls = std::count(apdus.begin(), apdus.end(), hex("FE 78 00 00"));
  EXPECT_GE(polls, 1);
  // 300 / 20 = 15 polls, and 16 leaves room for one more.
  EXPECT_LE(polls, 16);
}

// The 70-byte list reply holds 70 / 32 = 2 whole identifiers with 6 bytes left over; filling it
// with bytes 0 to 69 shows where each identifier was cut.
TEST_F(ModuleKeyFingers, ListsAndResultsAre32ByteIdentifiers) {
  Bytes list(70);
  for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint8_t>(i);
  token.script(0xFE, 0x76, cat(list, hex("90 00")));
  _COSAPI_FPRecord records[3]{};
  uint64_t count = 3;
  ASSERT_EQ(fp->getFPList(dev, nullptr, records, &count), COS_OK);
  ASSERT_EQ(count, 2u);  // the last 6 bytes are no identifier
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(records[i].kind, COSAPI_FP_DATA);
    ASSERT_EQ(records[i].length, 32u);
    EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(records[i].value),
                    reinterpret_cast<const uint8_t*>(records[i].value) + 32),
              Bytes(list.begin() + 32 * i, list.begin() + 32 * (i + 1)));
    // Each record's value is released with COSAPI_FreeFPRecord once it has been compared.
    COSAPI_FreeFPRecord(&records[i]);
  }
  EXPECT_EQ(sent(), std::vector<Bytes>{hex("FE 76 80 00 00 00 00")});
}

TEST_F(ModuleKeyFingers, EnrolmentDeliversTheNewIdentifierAndVerificationTheMatched) {
  set("token.fingers", "0");
  set("token.touches", "1");
  set("touch.script", "good");
  // With finger 0 already present, one good touch is enough to complete the enrolment into a new
  // 32-byte identifier.
  ASSERT_EQ(fp->enrollFP(dev, nullptr, nullptr), COS_OK);
  _COSAPI_FPRecord out{};
  EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), COS_ERR_DEV_FP_GOOD_FINGER);
  ASSERT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), COS_OK);
  ASSERT_EQ(out.kind, COSAPI_FP_DATA);
  ASSERT_EQ(out.length, 32u);
  const Bytes id(reinterpret_cast<const uint8_t*>(out.value), reinterpret_cast<const uint8_t*>(out.value) + 32);
  COSAPI_FreeFPRecord(&out);
  EXPECT_NE(id, Bytes(32, 0x00));  // the preloaded finger 0 has 32 zero bytes
  auto apdus = sent();
  // The second APDU is the start, with no text, and the third is the state query; the first is not
  // checked here.
  EXPECT_EQ(apdus[1], hex("FE 71 00 00 00 00 00"));
  EXPECT_EQ(apdus[2], hex("FE 75 00 00 00 00 01"));

  set("touch.script", "finger:1");
  ASSERT_EQ(fp->verifyFP(dev, nullptr, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COS_OK);
  _COSAPI_VerifyFPResult results[2]{};
  // score is preset to 55 and must come back unchanged, because the state call does not write it.
  results[0].score = 55;
  uint64_t count = 2;
  ASSERT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, &count), COS_OK);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(results[0].record.kind, COSAPI_FP_DATA);
  EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(results[0].record.value),
                  reinterpret_cast<const uint8_t*>(results[0].record.value) + 32),
            id);
  EXPECT_EQ(results[0].score, 55u);
  COSAPI_FreeFPRecord(&results[0].record);
  // Verification sends its start and then two state queries, the first with P1 00 and the second
  // with P1 01.
  EXPECT_EQ(sent(), (std::vector<Bytes>{hex("FE 72 00 00 00 00 00"), hex("FE 75 00 00 00 00 00"),
                                        hex("FE 75 01 00 00 00 00")}));

  // A match the key accepted without authentication is returned as such, results unread.
  set("token.verify_noauth", "1");
  set("touch.script", "finger:0");
  ASSERT_EQ(fp->verifyFP(dev, nullptr, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COS_OK);
  sent();
  // With verify_noauth set, the first state query already returns VERIFY_OK_WITHOUT_AUTH and no P1
  // 01 query follows.
  EXPECT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, &count), COS_ERR_DEV_FP_VERIFY_OK_WITHOUT_AUTH);
  EXPECT_EQ(sent(), std::vector<Bytes>{hex("FE 75 00 00 00 00 00")});
}

// The module key deletes one finger per APDU, with its index as the last data byte (4 as 04, 255
// as FF); 256 needs two bytes and is refused, as are two records, before anything is sent, and no
// records at all deletes every finger.
TEST_F(ModuleKeyFingers, DeletionTakesOneIndexRecordThatFitsItsByte) {
  set("token.fingers", "4 255");
  const _COSAPI_FPRecord four = index(4), top = index(255), high = index(256);
  const _COSAPI_FPRecord two[] = {index(1), index(2)};
  ASSERT_EQ(fp->deleteFP(dev, nullptr, &four, 1), COS_OK);
  ASSERT_EQ(fp->deleteFP(dev, nullptr, &top, 1), COS_OK);
  EXPECT_EQ(sent(), (std::vector<Bytes>{hex("FE 73 01 05 00 00 01 04"), hex("FE 73 01 00 00 00 01 FF")}));
  EXPECT_TRUE(token.fingers().empty());
  EXPECT_EQ(fp->deleteFP(dev, nullptr, two, 2), COS_ERR_ARGUMENTBAD);
  EXPECT_EQ(fp->deleteFP(dev, nullptr, &high, 1), COS_ERR_ARGUMENTBAD);
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(fp->deleteFP(dev, nullptr, nullptr, 0), COS_OK);
  EXPECT_EQ(sent(), std::vector<Bytes>{hex("FE 73 00 00 00 00 00")});
}

// Each kind of data is imported and then read back three times: a size query with no buffer, a
// buffer one byte short, and a buffer that fits.
TEST_F(ModuleKeyFingers, EnrolmentDataAndTemplateExportAndImport) {
  struct Case {
    const char* what;
    std::function<uint32_t(uint8_t*, uint64_t*)> get;
    std::function<uint32_t(const uint8_t*, uint64_t)> put;
    Bytes exportApdu, importHeader;
  } cases[] = {
      {"enrolment data", [&](uint8_t* b, uint64_t* l) { return fp->getEnrollFPData(dev, nullptr, b, l); },
       [&](const uint8_t* d, uint64_t l) { return fp->importFPData(dev, nullptr, d, l); },
       hex("FE 7F 00 00 00 00 00"), hex("FE 7E 00 00 00")},
      {"template", [&](uint8_t* b, uint64_t* l) { return fp->getEnrollFPModule(dev, nullptr, b, l); },
       [&](const uint8_t* d, uint64_t l) { return fp->importFPModule(dev, nullptr, d, l); },
       hex("FE 7D 00 00 00 00 00"), hex("FE 7C 00 00 00")},
  };
  for (const auto& c : cases) {
    const Bytes mine = hex("01 02 03 04 05 06 07 08 09");
    ASSERT_EQ(c.put(mine.data(), mine.size()), COS_OK) << c.what;
    // The import APDU is the header, then 00 09 for the 9 bytes, then the bytes themselves.
    EXPECT_EQ(sent(), std::vector<Bytes>{cat(cat(c.importHeader, hex("00 09")), mine)}) << c.what;
    uint64_t length = 0;
    ASSERT_EQ(c.get(nullptr, &length), COS_OK) << c.what;
    EXPECT_EQ(length, mine.size()) << c.what;
    Bytes back(mine.size(), 0xEE);
    // One byte short gives BUFFER_TOO_SMALL, and length stays at 8.
    length = mine.size() - 1;
    EXPECT_EQ(c.get(back.data(), &length), COS_ERR_BUFFER_TOO_SMALL) << c.what;
    EXPECT_EQ(length, mine.size() - 1) << c.what;
    length = back.size();
    ASSERT_EQ(c.get(back.data(), &length), COS_OK) << c.what;
    EXPECT_EQ(back, mine) << c.what;
    // Every read, including the size query and the failed one, sends the same export APDU.
    EXPECT_EQ(sent(), std::vector<Bytes>(3, c.exportApdu)) << c.what;

    // 65536 is one past what two length bytes can count; it and a null pointer are refused before
    // any APDU.
    const Bytes tooLong(65536, 0x5A);
    EXPECT_EQ(c.put(tooLong.data(), tooLong.size()), COS_ERR_ARGUMENTBAD) << c.what;
    EXPECT_EQ(c.put(nullptr, 1), COS_ERR_ARGUMENTBAD) << c.what;
    EXPECT_TRUE(sent().empty()) << c.what;
  }
  // Capturing an image for enrolment is a single FE 77 APDU.
  ASSERT_EQ(fp->enrollImage(dev, nullptr), COS_OK);
  EXPECT_EQ(sent(), std::vector<Bytes>{hex("FE 77 00 00 00 00 00")});
}

TEST_F(ModuleKeyFingers, ImageInBlocksByTheSizeRule) {
  set("token.image_size", "3000");
  set("token.image_block", "1000");
  const SimBytes whole = SimFingerImages::impression(1, 0, 3000, 1);
  Bytes image(3000, 0xEE);
  // 3000 bytes in blocks of 1000 into a 2500-byte buffer: two blocks fit (2000 bytes), the third
  // would reach 3000, so the call stops with BUFFER_TOO_SMALL.
  uint64_t length = 2500;
  EXPECT_EQ(fp->getSensorImage(dev, nullptr, 1, image.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 3000u);  // the running total with the block that did not fit
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 2000), Bytes(whole.begin(), whole.begin() + 2000));
  // The byte after the copied blocks keeps its 0xEE fill, so the block that did not fit is not
  // copied even in part.
  EXPECT_EQ(image[2000], 0xEE);
  // No abort follows on the module key, unlike on the key.
  EXPECT_EQ(sent(), (std::vector<Bytes>{hex("FE 79 00 00 00 00 00"), hex("FE 79 01 00 00 00 00"),
                                        hex("FE 79 01 01 00 00 00"), hex("FE 79 01 02 00 00 00")}));
  length = 0;
  ASSERT_EQ(fp->getSensorImage(dev, nullptr, 1, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 3000u);
  EXPECT_EQ(sent().size(), 4u);  // a size query reads every block

  // Type 3 is refused before any APDU; this object reads type 1.
  EXPECT_EQ(fp->getSensorImage(dev, nullptr, 3, nullptr, &length), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(sent().empty());
  set("token.image_size", "0");
  length = 77;
  // An image of size 0 is no error: OK, with length 0.
  ASSERT_EQ(fp->getSensorImage(dev, nullptr, 1, image.data(), &length), COS_OK);
  EXPECT_EQ(length, 0u);
}
