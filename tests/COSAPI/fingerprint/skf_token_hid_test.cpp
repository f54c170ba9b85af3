// The SKF token's fingerprint object on the HID key link, made by its Core,
// against the simulated token behind HID reports (channel D0) on an emulated
// USB bus: every APDU goes through libusb and the token records it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "FPAPI_SKFKey.h"
#include "SKFCore.h"
#include "TokenOnHid.h"

namespace {
using tokentest::Bytes;
using tokentest::hex;
using tokentest::index;

constexpr _COSAPI_COSTYPE kSkfType = static_cast<_COSAPI_COSTYPE>(9);

// A data record with no buffer. Preset as an out argument, it asks the list or the poll to answer
// with the identifier in data form rather than an index.
_COSAPI_FPRecord emptyData() { return _COSAPI_FPRecord{COSAPI_FP_DATA, 0, 0}; }

class SkfTokenOnHid : public tokentest::TokenOnHid<SKFCore, FPAPI_SKFKey> {
 protected:
  // 0xD0 is the token channel that the reports carry. The last argument is the Core's byte, which
  // the final test shows to be the transport's extra trailing read.
  SkfTokenOnHid() : TokenOnHid(0xD0, kSkfType, uint8_t{1}) {}
};
}  // namespace

TEST_F(SkfTokenOnHid, EachCommandGoesOnTheWireAsItsApdu) {
  set("token.fingers", "7");
  set("touch.script", "finger:7");
  const _COSAPI_FPRecord seven = index(7);
  _COSAPI_VerifyFPMessage any{};
  // Filled by the first case and compared after the loop.
  uint8_t id[32];
  _COSAPI_VerifyFPResult results[4]{};
  // This is an in/out count: it gives the room in `results` and receives the number written.
  uint64_t count = 4;
  // sent() is taken after every call, so each case is compared only with the APDUs that its own
  // call produced.
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    std::vector<Bytes> apdus;
  } cases[] = {
      {"user identifier", [&] { return fp->getUserID(dev, nullptr, 5, id); }, {hex("80 7F 00 00 00 00 00")}},
      {"verification of any finger", [&] { return fp->verifyFP(dev, nullptr, &any); }, {hex("80 F2 00 00 00 00 00")}},
      {"its result", [&] { return fp->getVerifyFPState(dev, nullptr, nullptr, results, &count); },
       {hex("80 F5 00 00 00 00 00"), hex("80 F5 01 00 00 00 00")}},
      {"verification of one finger", [&] { return fp->verifyFP(dev, nullptr, uint16_t{0x0102}); },
       {hex("80 F2 00 00 00 00 02 01 02")}},
      {"abort", [&] { return fp->abortFP(dev, nullptr); }, {hex("80 F4 00 00 00 00 00")}},
      {"enrolment: the list, then the start", [&] { return fp->enrollFP(dev, nullptr, nullptr); },
       {hex("80 F6 80 00 00 00 00"), hex("80 F1 00 00 00 00 00")}},
      {"enrolment state", [&] { return fp->getEnrollFPState(dev, nullptr, nullptr, nullptr); },
       {hex("80 F5 00 00 00 00 00")}},
      {"delete index 7", [&] { return fp->deleteFP(dev, nullptr, &seven, 1); }, {hex("80 F3 08 00 00 00 00")}},
      {"delete all", [&] { return fp->deleteFP(dev, nullptr, nullptr, 0); }, {hex("80 F3 00 00 00 00 00")}},
  };
  // Only the enrolment state differs from COS_OK. The single scripted touch is used up by the
  // verification, so the token is still waiting.
  const uint32_t want[] = {COS_OK, COS_OK, COS_OK, COS_OK, COS_OK, COS_OK, COS_ERR_DEV_WAITING, COS_OK, COS_OK};
  size_t i = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), want[i++]) << c.what;
    EXPECT_EQ(sent(), c.apdus) << c.what;
  }
  // getUserID copies the token's 32 identifier bytes into `id`.
  EXPECT_EQ(Bytes(id, id + 32), hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A "
                                    "1B 1C 1D 1E 1F 20"));
  // The reports carry the maker tag and the token channel.
  EXPECT_EQ(firstReportHead(), hex("4B 52 56 4E D0"));
}

TEST_F(SkfTokenOnHid, ListGivesIndexRecordsOrTheIdentifierInPresetDataRecords) {
  set("token.fingers", "3 7");
  // Each record keeps its kind. The index record (preset to 99) receives a finger number, and the
  // data record receives the 32-byte identifier in a buffer that the list allocates.
  _COSAPI_FPRecord records[2] = {index(99), emptyData()};
  uint64_t count = 2;
  ASSERT_EQ(fp->getFPList(dev, nullptr, records, &count), COS_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(records[0].kind, COSAPI_FP_INDEX);
  EXPECT_EQ(records[0].value, 3u);
  ASSERT_EQ(records[1].kind, COSAPI_FP_DATA);
  ASSERT_EQ(records[1].length, 32u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(records[1].value)[31], 0x20);
  // The identifier buffer was allocated by getFPList and must be released here.
  COSAPI_FreeFPRecord(&records[1]);

  set("token.fingers", "0 1 2");  // five in all
  uint64_t n = 0;
  // With null records only the count is reported.
  EXPECT_EQ(fp->getFPList(dev, nullptr, nullptr, &n), COS_OK);
  EXPECT_EQ(n, 5u);
  _COSAPI_FPRecord small[4]{};
  n = 4;
  // Four slots for five fingers: the call fails and sets the needed count. It writes no record, as
  // the still-zero kind shows.
  EXPECT_EQ(fp->getFPList(dev, nullptr, small, &n), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(small[0].kind, 0u);
  // A null count is refused even though records were given.
  EXPECT_EQ(fp->getFPList(dev, nullptr, small, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_F(SkfTokenOnHid, EnrolmentPollsGiveTheStatesThenTheNewFinger) {
  set("token.fingers", "0 1");
  set("token.touches", "2");
  set("touch.script", "none bad partial redundant lift good good");
  ASSERT_EQ(fp->enrollFP(dev, nullptr, nullptr), COS_OK);
  // Discards the list and start APDUs that enrollFP sent, so that each poll below is compared only
  // with its own APDU.
  sent();
  const uint32_t states[] = {COS_ERR_DEV_FP_NO_FINGER,       COS_ERR_DEV_FP_BAD_IMAGE, COS_ERR_DEV_FP_NOT_FULL_FINGER,
                             COS_ERR_DEV_FP_REDUNDANT,       COS_ERR_DEV_FP_WAIT_FINGEROFF,
                             COS_ERR_DEV_FP_GOOD_FINGER,     COS_ERR_DEV_FP_GOOD_FINGER};
  _COSAPI_FPRecord out{};
  // Each scripted touch maps to its own COS code. `out` stays unwritten, as the check after the
  // loop shows, because no poll has finished yet.
  for (uint32_t s : states) {
    EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), s);
    EXPECT_EQ(sent(), std::vector<Bytes>{hex("80 F5 00 00 00 00 00")});  // no list while it runs
  }
  EXPECT_EQ(out.kind, 0u);
  // This poll finishes the enrolment. The list taken now is compared with the one taken before the
  // start, and the single finger that was added becomes the index.
  ASSERT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, &out), COS_OK);
  EXPECT_EQ(out.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(out.value, 2u);  // the lowest free number, found by the lists
  EXPECT_EQ(token.fingers(), (std::vector<uint8_t>{0, 1, 2}));

  // A data record receives the identifier instead.
  set("touch.script", "good good");
  ASSERT_EQ(fp->enrollFP(dev, nullptr, nullptr), COS_OK);
  _COSAPI_FPRecord data = emptyData();
  uint32_t rc = COS_ERR_DEV_WAITING;
  // The poll is repeated at most five times until it finishes. The preset data record then holds
  // the 32-byte identifier, which must be freed.
  for (int i = 0; i < 5 && rc != COS_OK; ++i) rc = fp->getEnrollFPState(dev, nullptr, nullptr, &data);
  ASSERT_EQ(rc, COS_OK);
  EXPECT_EQ(data.kind, COSAPI_FP_DATA);
  EXPECT_EQ(data.length, 32u);
  COSAPI_FreeFPRecord(&data);
}

TEST_F(SkfTokenOnHid, AFinishedEnrolmentNeedsExactlyOneNewFinger) {
  struct Case {
    const char* what;
    const char* listAfter;  // the list reply once the token says it is done
    _COSAPI_FPRecord out;
    uint32_t want;
  } cases[] = {
      {"two new fingers", "01 02 90 00", index(0), COS_ERR_BUFFER_TOO_SMALL},
      {"no new finger, index record", "90 00", index(9), COS_ERR_ARGUMENTBAD},
      {"no new finger, null out", "90 00", {}, COS_OK},
  };
  for (auto& c : cases) {
    // Each case starts from an empty list before the enrolment.
    token.script(0x80, 0xF6, hex("90 00"));  // nothing enrolled before
    ASSERT_EQ(fp->enrollFP(dev, nullptr, nullptr), COS_OK) << c.what;
    // A state reply that ends the enrolment, so the poll goes on to fetch the list that follows.
    token.script(0x80, 0xF5, hex("E1 90 00"));
    token.script(0x80, 0xF6, hex(c.listAfter));
    // A zero kind (the `{}` case) means the poll gets a null out argument. With null, no new
    // finger is not an error.
    _COSAPI_FPRecord* out = c.out.kind ? &c.out : nullptr;
    EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, out), c.want) << c.what;
  }
}

TEST_F(SkfTokenOnHid, VerificationResultsAndTheirFailures) {
  set("token.fingers", "4 9");
  struct Case {
    const char* what;
    const char* script;
    const char* noAuth;
    uint64_t room;
    uint32_t want;
    uint64_t count;
  } cases[] = {
      {"a match", "finger:9", "0", 4, COS_OK, 1},
      {"a match without authentication", "finger:4", "1", 4, COS_ERR_DEV_FP_VERIFY_OK_WITHOUT_AUTH, 1},
      {"no room", "finger:4", "0", 0, COS_ERR_BUFFER_TOO_SMALL, 1},
      {"another finger", "unknown", "0", 4, COS_ERR_DEV_FP_COMMON_ERROR, 77},
  };
  for (const auto& c : cases) {
    set("touch.script", c.script);
    set("token.verify_noauth", c.noAuth);
    // The cast selects the message-pointer overload rather than the uint16_t one. A null message
    // verifies against any finger.
    ASSERT_EQ(fp->verifyFP(dev, nullptr, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), COS_OK);
    _COSAPI_VerifyFPResult results[4]{};
    results[0].score = 1234;
    uint64_t count = c.room ? c.room : 0;
    // The common-error case presets 77 to show that the count is left untouched on failure.
    if (c.want == COS_ERR_DEV_FP_COMMON_ERROR) count = 77;
    EXPECT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, &count), c.want) << c.what;
    // On success and on lack of room the count is the one result the token reports.
    EXPECT_EQ(count, c.count) << c.what;
    if (c.want == COS_OK || c.want == COS_ERR_DEV_FP_VERIFY_OK_WITHOUT_AUTH) {
      EXPECT_EQ(results[0].record.kind, COSAPI_FP_INDEX) << c.what;
      // c.script[7] is the digit after "finger:", for example '9' in "finger:9", which gives 9.
      EXPECT_EQ(results[0].record.value, c.script[7] - '0') << c.what;
      EXPECT_EQ(results[0].score, 1234u) << c.what;  // not written
    }
  }
  token.script(0x80, 0xF5, hex("90 00"));  // a state reply without its byte
  uint64_t count = 4;
  _COSAPI_VerifyFPResult results[4]{};
  // The token reported success but sent no state byte.
  EXPECT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, &count), COS_ERR_RECEIVE_DATA_INVALID);
  // A null count is refused before any exchange.
  EXPECT_EQ(fp->getVerifyFPState(dev, nullptr, nullptr, results, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_F(SkfTokenOnHid, StateAsStatusWordIsMappedAlike) {
  set("token.state_sw", "1");
  ASSERT_EQ(fp->enrollFP(dev, nullptr, nullptr), COS_OK);
  EXPECT_EQ(fp->getEnrollFPState(dev, nullptr, nullptr, nullptr), COS_ERR_DEV_WAITING);
}

TEST_F(SkfTokenOnHid, DeletionRefusesWhatItCannotSayAndSendsNothing) {
  const _COSAPI_FPRecord two[] = {index(1), index(2)};
  const _COSAPI_FPRecord last = index(255);
  const _COSAPI_FPRecord data{COSAPI_FP_DATA, 0, 0};
  // Each command names at most one finger, so two records are refused.
  EXPECT_EQ(fp->deleteFP(dev, nullptr, two, 2), COS_ERR_NOT_SUPPORTED);
  // The APDUs in the first test carry index 7 as P1 0x08 and delete-all as 0x00. Index 255 would
  // become 256, which wraps to 0 in a byte.
  EXPECT_EQ(fp->deleteFP(dev, nullptr, &last, 1), COS_ERR_ARGUMENTBAD);  // would be the delete-all command
  EXPECT_EQ(fp->deleteFP(dev, nullptr, &data, 1), COS_ERR_ARGUMENTBAD);
  // All three refusals happen before anything is put on the wire.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(fp->calibrateFP(dev, nullptr), COS_ERR_NOT_SUPPORTED);
}

TEST_F(SkfTokenOnHid, UserIdentifierMustBeExactly32Bytes) {
  uint8_t id[32];
  set("token.user_id", std::string(62, 'A').c_str());
  // Read as hex text, 62 and 66 characters give 31 and 33 bytes, one short of 32 and one over it.
  // A short identifier is invalid data, and a long one is too big for the buffer.
  EXPECT_EQ(fp->getUserID(dev, nullptr, 0, id), COS_ERR_RECEIVE_DATA_INVALID);
  set("token.user_id", std::string(66, 'A').c_str());
  EXPECT_EQ(fp->getUserID(dev, nullptr, 0, id), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(fp->getUserID(dev, nullptr, 0, nullptr), COS_ERR_ARGUMENTBAD);
}

TEST_F(SkfTokenOnHid, ASilentTokenEndsAtTheLinksExchangeDeadline) {
  SimHidDevice::Faults faults;
  faults.silent = true;
  device->setFaults(faults);
  // The exchange deadline is lowered to 300 ms, so the unanswered list request ends there with a
  // timeout.
  transport->setExchangeTimeoutMs(300);
  uint64_t count = 0;
  EXPECT_EQ(fp->getFPList(dev, nullptr, nullptr, &count), COS_ERR_DEV_TIMEOUT);
}

TEST_F(SkfTokenOnHid, TheCoresByteIsTheTransportsExtraRead) {
  // With the byte 0 the trailing report after a reply is not read: one IN
  // transfer fewer per exchange.
  SKFCore noExtra{kSkfType, 0};
  BaseAPIEx* t = nullptr;
  ASSERT_EQ(noExtra.getBaseAPI(&t), COS_OK);
  std::unique_ptr<BaseAPIEx> owned(t);
  FPAPI* f = nullptr;
  ASSERT_EQ(noExtra.getFPAPI(&f), COS_OK);
  std::unique_ptr<FPAPI> other(f);
  SimHidDevice::Faults faults;
  // With the trailer off, the device sends no report after the reply, which matches a transport
  // that reads none.
  faults.trailer = false;
  device->setFaults(faults);
  uint8_t id[32];
  device->clearHistory();
  ASSERT_EQ(static_cast<FPAPI_SKFKey*>(f)->getUserID(dev, nullptr, 0, id), COS_OK);
  const size_t without = device->inLengths().size();
  device->clearHistory();
  faults.trailer = true;
  device->setFaults(faults);
  ASSERT_EQ(fp->getUserID(dev, nullptr, 0, id), COS_OK);
  // The fixture's object, built with byte 1, makes exactly one more IN transfer when the device
  // sends a trailer.
  EXPECT_EQ(device->inLengths().size(), without + 1);
}
