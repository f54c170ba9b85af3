// The match-on-card fingerprint object over the vendor-class USB link, against
// a scripted device: the frames it sends are built and the replies it gets are
// made with the simulator's own codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "BaseAPIEx_WBFKey.h"
#include "COSCommon.h"
#include "COSFeature_FPModule.h"
#include "FPAPI_WBFMOCFPModule.h"
#include "ScriptedTransport.h"
#include "SimBytes.h"
#include "SimKrvnWrapper.h"
#include "SimModuleFrame.h"

namespace {
using kosim::Bytes;

// Hex text to bytes, used for command data and reply data.
Bytes hex(const char* text) { return SimFromHex(text).value(); }

/* The wire bytes of a module frame body (command or return byte, then data). */
Bytes wire(uint8_t first, const Bytes& data = {}) {
  // A command or reply on the wire: the module frame built from `first` then `data`, wrapped for
  // the USB link.
  return *SimKrvnWrapper::wrap(*SimModuleFrame::build(SimConcat({first}, data)));
}

// A record naming a slot by number.
_COSAPI_FPRecord index(uint64_t slot) { return _COSAPI_FPRecord{COSAPI_FP_INDEX, slot, 0}; }

// Resetting the reply parser gives a module with a transport but no parser.
class NoTokenModule : public FPAPI_WBFMOCFPModule {
 public:
  explicit NoTokenModule(BaseAPIEx_WBFKey* t) : FPAPI_WBFMOCFPModule(t) { m_parser.reset(); }
};

class MocModule : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dev.registerStatus(), DEVIO_OK);
    ASSERT_EQ(dev.connect(), DEVIO_OK);
  }
  // gtest evaluates the streamed message only when the expectation fails, so `front()` is read
  // only when the error list is not empty.
  void TearDown() override { EXPECT_TRUE(dev.errors().empty()) << dev.errors().front(); }

  /* One exchange: the module must receive `command data` and answers `status reply`. */
  void step(uint8_t command, const Bytes& data, uint8_t status, const Bytes& reply = {}) {
    dev.expect(wire(command, data)).reply(wire(status, reply));
  }
  void* h() { return dev.handle(); }

  kosim::ScriptedTransport dev;
  BaseAPIEx_WBFKey transport;
  FPAPI_WBFMOCFPModule fp{&transport};
  // Handed to the transport by setFeature; its m_verify_list flag decides whether verification by
  // a list of slots is offered.
  COSFeature_FPModule feature;
};
}  // namespace

TEST_F(MocModule, ChecksAnswerBeforeAnythingIsSent) {
  FPAPI_WBFMOCFPModule noTransport(nullptr);
  NoTokenModule noToken(&transport);
  _COSAPI_FPRecord data{COSAPI_FP_DATA, 0, 0};
  // A list entry travels as one byte (see the 07 FF frame below), so slot 256 cannot be sent.
  _COSAPI_FPRecord slots[] = {index(1), index(256)};
  _COSAPI_FPRecord kinds[] = {index(1), data};
  _COSAPI_EnrollFPMessage enrolData{data, 6, 0, 0, 0};
  // An enrolment slot travels as two bytes; 0x10000 needs a third.
  _COSAPI_EnrollFPMessage enrolBig{index(0x10000), 6, 0, 0, 0};
  _COSAPI_EnrollFPMessage enrolOk{index(3), 6, 0, 0, 0};
  _COSAPI_VerifyFPMessage rangeBad{};
  rangeBad.kind = COSAPI_VERIFY_RANGE;
  rangeBad.range = {data, 5};
  _COSAPI_VerifyFPMessage otherKind{};
  otherKind.kind = 3;
  _COSAPI_VerifyFPMessage listHigh{};
  listHigh.kind = COSAPI_VERIFY_LIST;
  listHigh.list = {slots, 2};
  _COSAPI_VerifyFPMessage listKinds{};
  listKinds.kind = COSAPI_VERIFY_LIST;
  listKinds.list = {kinds, 2};
  _COSAPI_VerifyFPMessage listNull{};
  listNull.kind = COSAPI_VERIFY_LIST;
  // A null list is refused whether it claims two records or, below, none.
  listNull.list = {nullptr, 2};
  _COSAPI_VerifyFPMessage listNullEmpty{};
  listNullEmpty.kind = COSAPI_VERIFY_LIST;
  listNullEmpty.list = {nullptr, 0};
  // `a` and `b` name the same slot, so their comparison is answered COS_OK locally; slot 300 is
  // refused because a compared slot travels as one byte (03 05 in the command test).
  _COSAPI_FPRecord a = index(4), b = index(4), high = index(300);
  uint64_t count = 0;
  _COSAPI_VerifyFPResult result{};

  // The table shows the order of checks: a missing transport answers before a null count, the
  // missing list feature answers before the records of a list are looked at, and `deleteFP` with a
  // non-null list of zero records answers COS_OK without sending anything.
  struct Case {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t want;
    bool withListFeature;
  } cases[] = {
      {"no transport", [&] { return noTransport.enrollFP(h(), nullptr, &enrolOk); }, COS_ERR_BASEAPI_INVALID, false},
      {"no transport, poll", [&] { return noTransport.getVerifyFPState(h(), nullptr, nullptr, &result, &count); },
       COS_ERR_BASEAPI_INVALID, false},
      {"no token", [&] { return noToken.enrollFP(h(), nullptr, &enrolOk); }, COS_ERR_RECVPARSER_INVALID, false},
      {"no token, delete", [&] { return noToken.deleteFP(h(), nullptr, nullptr, 0); }, COS_ERR_RECVPARSER_INVALID,
       false},
      {"list count null before anything", [&] { return noTransport.getFPList(h(), nullptr, nullptr, nullptr); },
       COS_ERR_BASEAPI_INVALID, false},
      {"enrol null", [&] { return fp.enrollFP(h(), nullptr, nullptr); }, COS_ERR_ARGUMENTBAD, false},
      {"enrol data record", [&] { return fp.enrollFP(h(), nullptr, &enrolData); }, COS_ERR_ARGUMENTBAD, false},
      {"enrol slot past 16 bits", [&] { return fp.enrollFP(h(), nullptr, &enrolBig); }, COS_ERR_ARGUMENTBAD, false},
      {"verify null", [&] { return fp.verifyFP(h(), nullptr, nullptr); }, COS_ERR_ARGUMENTBAD, false},
      {"verify range of data", [&] { return fp.verifyFP(h(), nullptr, &rangeBad); }, COS_ERR_ARGUMENTBAD, false},
      {"verify other kind", [&] { return fp.verifyFP(h(), nullptr, &otherKind); }, COS_ERR_ARGUMENTBAD, false},
      {"verify list without the feature", [&] { return fp.verifyFP(h(), nullptr, &listKinds); },
       COS_ERR_NOT_SUPPORTED, false},
      {"verify list with slot 256", [&] { return fp.verifyFP(h(), nullptr, &listHigh); }, COS_ERR_ARGUMENTBAD, true},
      {"verify list with a data record", [&] { return fp.verifyFP(h(), nullptr, &listKinds); }, COS_ERR_ARGUMENTBAD,
       true},
      {"verify null list", [&] { return fp.verifyFP(h(), nullptr, &listNull); }, COS_ERR_ARGUMENTBAD, true},
      {"verify null list of 0 records", [&] { return fp.verifyFP(h(), nullptr, &listNullEmpty); },
       COS_ERR_ARGUMENTBAD, true},
      {"verify poll without count", [&] { return fp.getVerifyFPState(h(), nullptr, nullptr, &result, nullptr); },
       COS_ERR_ARGUMENTBAD, false},
      {"delete nothing", [&] { return fp.deleteFP(h(), nullptr, kinds, 0); }, COS_OK, false},
      {"delete a data record", [&] { return fp.deleteFP(h(), nullptr, &data, 1); }, COS_ERR_ARGUMENTBAD, false},
      {"image without length", [&] { return fp.getSensorImage(h(), nullptr, 0, nullptr, nullptr); },
       COS_ERR_ARGUMENTBAD, false},
      {"image of type 3", [&] { return fp.getSensorImage(h(), nullptr, 3, nullptr, &count); }, COS_ERR_NOT_SUPPORTED,
       false},
      {"same slot", [&] { return fp.isFPRecordsEqual(h(), nullptr, &a, &b); }, COS_OK, false},
      {"compare a data record", [&] { return fp.isFPRecordsEqual(h(), nullptr, &a, &data); }, COS_ERR_ARGUMENTBAD,
       false},
      {"compare slot 300", [&] { return fp.isFPRecordsEqual(h(), nullptr, &a, &high); }, COS_ERR_ARGUMENTBAD, false},
      {"system parameters without record", [&] { return fp.readSysPara(h(), nullptr, nullptr); },
       COS_ERR_ARGUMENTBAD, false},
  };
  // The flag is set on every pass; what varies is whether the transport holds the feature at all.
  for (const auto& c : cases) {
    feature.m_verify_list = true;
    transport.setFeature(c.withListFeature ? &feature : nullptr);
    EXPECT_EQ(c.call(), c.want) << c.what;
  }
  // The list feature must be set, not only present.
  feature.m_verify_list = false;
  transport.setFeature(&feature);
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &listKinds), COS_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(dev.calls().empty());
}

TEST_F(MocModule, SendsEachCommandAsTheTableSays) {
  // Traced to the frame below: slot 0x0102 goes high byte first (01 02), the count 0x106 only as
  // its low byte (06), and the three remaining fields end up as 00 05.
  _COSAPI_EnrollFPMessage enrol{index(0x0102), 0x106, 1, 0, 1};
  _COSAPI_VerifyFPMessage range{};
  range.kind = COSAPI_VERIFY_RANGE;
  range.range = {index(3), 0x10005};  // only the low 16 bits of the count travel
  // Verification by list sends each slot as one byte, in list order: 07 FF.
  _COSAPI_FPRecord list[] = {index(7), index(255)};
  _COSAPI_VerifyFPMessage byList{};
  byList.kind = COSAPI_VERIFY_LIST;
  byList.list = {list, 2};
  _COSAPI_VerifyFPMessage emptyList{};
  emptyList.kind = COSAPI_VERIFY_LIST;
  emptyList.list = {list, 0};  // a list of no records
  _COSAPI_FPRecord three = index(3), five = index(5);
  feature.m_verify_list = true;
  transport.setFeature(&feature);

  step(0x31, hex("01 02 06 00 05"), 0x00);
  EXPECT_EQ(fp.enrollFP(h(), nullptr, &enrol), COS_OK);
  step(0x32, hex("00 03 00 05"), 0x00);
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &range), COS_OK);
  step(0x33, hex("07 FF"), 0x00);
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &byList), COS_OK);
  step(0x33, {}, 0x00);
  EXPECT_EQ(fp.verifyFP(h(), nullptr, &emptyList), COS_OK);
  step(0xF2, {}, 0x00);
  EXPECT_EQ(fp.abortFP(h(), nullptr), COS_OK);
  step(0x40, {}, 0x00);
  EXPECT_EQ(fp.calibrateFP(h(), nullptr), COS_OK);
  // A null list of zero records sends the separate command 0x0D with no data, unlike a non-null
  // empty list, which sends nothing.
  step(0x0D, {}, 0x00);
  EXPECT_EQ(fp.deleteFP(h(), nullptr, nullptr, 0), COS_OK);
  step(0xA3, hex("03 05"), 0xE2);
  EXPECT_EQ(fp.isFPRecordsEqual(h(), nullptr, &three, &five), COS_ERR_DEV_FP_COMMON_ERROR);
  // Of a 40-byte reply only the first 38 bytes fill `sys.bytes`; the rest are ignored.
  step(0xA1, {}, 0x00, Bytes(40, 0x11));
  _AutoModuleSysParam sys{};
  EXPECT_EQ(fp.readSysPara(h(), nullptr, &sys), COS_OK);
  EXPECT_EQ(Bytes(sys.bytes, sys.bytes + sizeof sys.bytes), Bytes(38, 0x11));
  // A reply one byte short of the 38 is refused as invalid data.
  step(0xA1, {}, 0x00, Bytes(37, 0x11));
  EXPECT_EQ(fp.readSysPara(h(), nullptr, &sys), COS_ERR_RECEIVE_DATA_INVALID);
  EXPECT_TRUE(dev.done());

  // Time-outs: the caller's context (none here) for all but calibration.
  auto calls = dev.calls();
  // Ten exchanges: enrolment, three verifications, abort, calibration, delete, compare and two
  // system-parameter reads, so calibration is call 5.
  ASSERT_EQ(calls.size(), 10u);
  for (size_t i = 0; i < calls.size(); ++i) {
    bool calibration = i == 5;
    // With no caller context the other commands send no time-out; calibration alone sets one,
    // 5000.
    EXPECT_EQ(calls[i].timeoutValid, calibration) << i;
    if (calibration) {
      EXPECT_EQ(calls[i].timeout, 5000u);
    }
  }
}

// The return byte goes through the module's reply parser (its whole table is
// checked with the parser); the record is written only when the enrolment is
// stored.
TEST_F(MocModule, PollMapsTheReturnByteAndWritesTheRecordOnlyOnSuccess) {
  // An accepted enrolment of slot 9 first, so that a successful poll has a slot to report.
  step(0x31, hex("00 09 06 00 00"), 0x00);
  _COSAPI_EnrollFPMessage enrol{index(9), 6, 0, 0, 0};
  ASSERT_EQ(fp.enrollFP(h(), nullptr, &enrol), COS_OK);
  const struct {
    uint8_t byte;
    uint32_t want;
  } rows[] = {
      {0xE0, COS_ERR_DEV_WAITING},        {0xE4, COS_ERR_DEV_FP_GOOD_FINGER}, {0xE3, COS_ERR_DEV_OP_CANCEL},
      {0xFF, COS_ERR_COMMAND_CRC_ERROR},  {0x42, COS_ERR_UNKOWN},             {0xE1, COS_OK},
      {0x00, COS_OK},
  };
  for (const auto& r : rows) {
    step(0xF1, {}, r.byte);
    // Pre-filled with EMPTY and 77, so any write by the poll shows.
    _COSAPI_FPRecord out{COSAPI_FP_EMPTY, 77, 0};
    EXPECT_EQ(fp.getEnrollFPState(h(), nullptr, nullptr, &out), r.want) << std::hex << int(r.byte);
    // Both 0xE1 and 0x00 map to COS_OK, and only then is the record overwritten with slot 9.
    EXPECT_EQ(out.kind, r.want == COS_OK ? COSAPI_FP_INDEX : COSAPI_FP_EMPTY) << std::hex << int(r.byte);
    EXPECT_EQ(out.value, r.want == COS_OK ? 9u : 77u) << std::hex << int(r.byte);
  }
  EXPECT_TRUE(dev.done());
}

TEST_F(MocModule, EnrolmentPollReportsOnlyTheSlotOfAnAcceptedEnrolment) {
  _COSAPI_FPRecord out{COSAPI_FP_EMPTY, 0, 0};
  // With no accepted enrolment, a 0x00 status still answers COS_ERR_DEV_STATE_INVALID and leaves
  // the record untouched.
  step(0xF1, {}, 0x00);
  EXPECT_EQ(fp.getEnrollFPState(h(), nullptr, nullptr, &out), COS_ERR_DEV_STATE_INVALID);
  EXPECT_EQ(out.kind, COSAPI_FP_EMPTY);

  _COSAPI_EnrollFPMessage five{index(5), 6, 0, 0, 0}, six{index(6), 6, 0, 0, 0};
  step(0x31, hex("00 05 06 00 00"), 0x00);
  ASSERT_EQ(fp.enrollFP(h(), nullptr, &five), COS_OK);
  step(0x31, hex("00 06 06 00 00"), 0xE9);  // refused: slot 5 stays the one reported
  EXPECT_EQ(fp.enrollFP(h(), nullptr, &six), COS_ERR_DEV_STORAGE_ERROR);
  step(0xF1, {}, 0x00);
  EXPECT_EQ(fp.getEnrollFPState(h(), nullptr, nullptr, &out), COS_OK);
  EXPECT_EQ(out.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(out.value, 5u);
  step(0xF1, {}, 0x00);
  EXPECT_EQ(fp.getEnrollFPState(h(), nullptr, nullptr, nullptr), COS_OK);  // the record is optional
}

TEST_F(MocModule, VerificationPollParsesSlotAndScore) {
  // The reply holds the slot as two bytes, high first, then the score as two bytes: 00 07 00 5A
  // gives slot 7, score 0x5A = 90. Fewer than four bytes are refused.
  struct Case {
    uint8_t status;
    const char* reply;
    uint32_t want;
    uint64_t slot;
    uint32_t score;
  } cases[] = {
      {0x00, "00 07 00 5A", COS_OK, 7, 90},
      {0x00, "01 02 FF FE 33", COS_OK, 0x102, 0xFFFE},  // further bytes are ignored
      {0x00, "00 07 00", COS_ERR_RECEIVE_DATA_INVALID, 0, 0},
      {0x00, "", COS_ERR_RECEIVE_DATA_INVALID, 0, 0},
      {0xE0, "00 07 00 5A", COS_ERR_DEV_WAITING, 0, 0},
      {0xE2, "", COS_ERR_DEV_FP_COMMON_ERROR, 0, 0},
  };
  for (const auto& c : cases) {
    step(0xF1, {}, c.status, hex(c.reply));
    _COSAPI_VerifyFPResult result{{COSAPI_FP_EMPTY, 0, 0}, 0};
    // 9 is a sentinel: a successful poll sets the count to 1, a failed one leaves it alone.
    uint64_t count = 9;
    EXPECT_EQ(fp.getVerifyFPState(h(), nullptr, nullptr, &result, &count), c.want) << c.reply;
    bool ok = c.want == COS_OK;
    EXPECT_EQ(count, ok ? 1u : 9u) << c.reply;
    EXPECT_EQ(result.record.kind, ok ? COSAPI_FP_INDEX : COSAPI_FP_EMPTY) << c.reply;
    EXPECT_EQ(result.record.value, c.slot) << c.reply;
    EXPECT_EQ(result.score, c.score) << c.reply;
  }
  step(0xF1, {}, 0x00, hex("00 01 00 02"));
  uint64_t count = 0;
  // The result may be null; the count is still set.
  EXPECT_EQ(fp.getVerifyFPState(h(), nullptr, nullptr, nullptr, &count), COS_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(MocModule, PollsCalibrationAndImagesUseAContextCopyWithTheirTimeOut) {
  _cosDeviceContext ctx{};
  ctx.mode = 0;
  ctx.timeoutValid = 1;
  ctx.timeout = 123;
  ctx.baudRate = 4242;
  const _cosDeviceContext before = ctx;
  _COSAPI_VerifyFPResult result{};
  uint64_t count = 0, length = 0;

  // Polls take 2000 ms, calibration 5000 and image reads 60000, each on a copy of the caller's
  // context; abort keeps the caller's own 123. A poll with no context gets 2000 too.
  step(0xF1, {}, 0xE0);
  EXPECT_EQ(fp.getEnrollFPState(h(), &ctx, nullptr, nullptr), COS_ERR_DEV_WAITING);
  step(0xF1, {}, 0xE0);
  EXPECT_EQ(fp.getVerifyFPState(h(), &ctx, nullptr, &result, &count), COS_ERR_DEV_WAITING);
  step(0x40, {}, 0x00);
  EXPECT_EQ(fp.calibrateFP(h(), &ctx), COS_OK);
  // Image type 1 uses command 0x44; type 0 uses 0x43 and type 2 uses 0x45.
  step(0x44, {}, 0x00, hex("01 02 03"));
  EXPECT_EQ(fp.getSensorImage(h(), &ctx, 1, nullptr, &length), COS_OK);
  step(0xF2, {}, 0x00);
  EXPECT_EQ(fp.abortFP(h(), &ctx), COS_OK);
  step(0xF1, {}, 0xE0);
  EXPECT_EQ(fp.getEnrollFPState(h(), nullptr, nullptr, nullptr), COS_ERR_DEV_WAITING);

  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
  auto calls = dev.calls();
  ASSERT_EQ(calls.size(), 6u);
  const uint64_t want[] = {2000, 2000, 5000, 60000, 123, 2000};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i].timeoutValid) << i;
    EXPECT_EQ(calls[i].timeout, want[i]) << i;
  }
}

TEST_F(MocModule, SlotListFromTheBitmap) {
  _COSAPI_FPRecord records[100];
  uint64_t count = 0;
  // Slot bitmap, low bit first within each byte, byte i covering slots 8i to 8i+7: 05 gives slots
  // 0 and 2, 80 gives slot 15, so 3 in all. A null record array asks only for the count.
  step(0x1F, {}, 0x00, hex("05 80"));
  EXPECT_EQ(fp.getFPList(h(), nullptr, nullptr, &count), COS_OK);
  EXPECT_EQ(count, 3u);

  step(0x1F, {}, 0x00, hex("05 80"));
  count = 3;
  EXPECT_EQ(fp.getFPList(h(), nullptr, records, &count), COS_OK);
  ASSERT_EQ(count, 3u);
  const uint64_t slots[] = {0, 2, 15};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].kind, COSAPI_FP_INDEX);
    EXPECT_EQ(records[i].value, slots[i]);
  }

  // 101 slots in use, room for 100.
  Bytes full(13, 0xFF);
  full[12] = 0x1F;
  step(0x1F, {}, 0x00, full);
  records[0] = {COSAPI_FP_EMPTY, 0, 0};
  count = 100;
  // Too little room answers 0xFFFFFFFF, sets the count to the 101 needed and writes no record.
  EXPECT_EQ(fp.getFPList(h(), nullptr, records, &count), 0xFFFFFFFFu);
  EXPECT_EQ(count, 101u);
  EXPECT_EQ(records[0].kind, COSAPI_FP_EMPTY);

  step(0x1F, {}, 0x00);
  count = 5;
  EXPECT_EQ(fp.getFPList(h(), nullptr, records, &count), COS_OK);
  EXPECT_EQ(count, 0u);

  // The other list command, 0x1E, reads its bitmap the same way: 02 is slot 1.
  step(0x1E, {}, 0x00, hex("02"));
  count = 1;
  EXPECT_EQ(fp.getFPListBios(h(), nullptr, records, &count), COS_OK);
  EXPECT_EQ(records[0].value, 1u);

  step(0x1F, {}, 0xFC);
  EXPECT_EQ(fp.getFPList(h(), nullptr, nullptr, &count), COS_ERR_COMMAND_INVALID);
  EXPECT_TRUE(dev.done());
}

TEST_F(MocModule, DeletionRunsInOrderAndStopsAtTheFirstFailure) {
  // The third record is a data record, so it is refused only after the first two deletions were
  // sent, and slot 4 is never sent.
  _COSAPI_FPRecord list[] = {index(1), index(0x0203), {COSAPI_FP_DATA, 0, 0}, index(4)};
  step(0x0C, hex("00 01 00 01"), 0x00);
  step(0x0C, hex("02 03 00 01"), 0x00);
  EXPECT_EQ(fp.deleteFP(h(), nullptr, list, 4), COS_ERR_ARGUMENTBAD);

  // A failing status stops the run: the second record is not sent.
  step(0x0C, hex("00 01 00 01"), 0xE9);
  EXPECT_EQ(fp.deleteFP(h(), nullptr, list, 2), COS_ERR_DEV_STORAGE_ERROR);
  EXPECT_TRUE(dev.done());
}

TEST_F(MocModule, SensorImageFollowsTheSizeQuery) {
  Bytes image(300);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  uint64_t length = 0;
  step(0x43, {}, 0x00, image);
  EXPECT_EQ(fp.getSensorImage(h(), nullptr, 0, nullptr, &length), COS_OK);
  EXPECT_EQ(length, 300u);

  Bytes out(300, 0xEE);
  // One byte short: the length stays 299 rather than becoming the size needed, and the buffer is
  // not touched.
  length = 299;
  step(0x45, {}, 0x00, image);
  EXPECT_EQ(fp.getSensorImage(h(), nullptr, 2, out.data(), &length), COS_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 299u);
  EXPECT_EQ(out, Bytes(300, 0xEE));

  length = 300;
  step(0x43, {}, 0x00, image);
  EXPECT_EQ(fp.getSensorImage(h(), nullptr, 0, out.data(), &length), COS_OK);
  EXPECT_EQ(out, image);
}

TEST_F(MocModule, TransportFailuresComeBackUnchanged) {
  // A transport failure comes back only through COSCommon_DeviceIoRetConvert.
  dev.expect(wire(0xF2)).fail(DEVIO_ERR_TIMEOUT);
  EXPECT_EQ(fp.abortFP(h(), nullptr), COSCommon_DeviceIoRetConvert(DEVIO_ERR_TIMEOUT));
  dev.expect(wire(0xF1)).reply(hex("4B 52 56 4E C0 00 02 01 02"));  // not a module frame
  uint64_t count = 0;
  EXPECT_NE(fp.getVerifyFPState(h(), nullptr, nullptr, nullptr, &count), COS_OK);
  // A reply that does not decode leaves the count unwritten.
  EXPECT_EQ(count, 0u);
}
