// Match-on-card fingerprint operations through the entry layer against the
// simulated module on an emulated USB bus: connection with the module's
// session key set up, then enrolment, verification, list, deletion, abort,
// calibration and sensor images driven by the module's touch script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "COSAPI.h"
#include "FPModulePublicKey.h"
#include "SimSm2.h"
#include "SimUsbTestbed.h"

namespace {
// Drives the library's match-on-card fingerprint entry points against a simulated module on an
// emulated USB bus, then checks both the returned codes and what the module recorded. The MocUsb
// fixture builds a module with slots 0 and 1 already used and a fixed touch count. It registers
// the public key derived from the module's SM2 private key, connects and sets a 16-byte session
// key, and then clears the module's history so that each test sees only its own commands. Each
// test scripts touches on the module, starts an operation and polls its state until a final code,
// then inspects the list, the slots or the command history. TearDown disconnects and unregisters
// the public key.
SimBytes hex(const char* text) { return SimFromHex(text).value(); }

/* A match-on-card module type on the vendor-class link without a pause. */
constexpr uint32_t kMocType = 178;
// Serves as the module's enrollCount and as the count in each enrolment message, so the first test
// expects exactly this many good-finger codes.
constexpr uint64_t kTouches = 4;

class MocUsb : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimUsbTestbed::available()) << "run under umockdev-wrapper";
    SimModuleConfig c;
    c.version = hex("01 00 00 0B");  // secure channel and list verification
    c.enrollCount = static_cast<uint8_t>(kTouches);
    std::string error;
    // With slots 0 and 1 taken, the lowest free slot is 2, which the first enrolment test relies
    // on.
    ASSERT_TRUE(c.set("finger.slots", "0 1", &error)) << error;
    m_device = m_bed.addModule(c);
    ASSERT_NE(m_device, nullptr);
    m_module = m_bed.moduleOf(m_device);
    SimBytes pub = *SimSm2::publicKey(c.sm2Private);
    ASSERT_EQ(FPModulePublicKey::set(pub.data(), pub.size()), COS_OK);

    _COSAPI_ENUM_ELEMENT e{};
    e.cosType = static_cast<_COSAPI_COSTYPE>(kMocType);
    // strncpy copies at most size - 1 bytes into the zero-initialised element, so devName keeps
    // its terminator.
    std::strncpy(e.devName, m_device->path().c_str(), sizeof e.devName - 1);
    ASSERT_EQ(COSAPI_Connect(&e, nullptr, &m_ctx), COS_OK);
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(COSAPI_SetCommCryptKey(m_ctx, nullptr, key, sizeof key), COS_OK);
    // Clearing after connect and key setup leaves in the history only the commands a test itself
    // causes.
    m_module->clearHistory();
  }
  void TearDown() override {
    // Disconnects only when SetUp got as far as a context, then unregisters the public key with a
    // null pointer and zero length.
    if (m_ctx) {
      EXPECT_EQ(COSAPI_DisConnect(m_ctx, nullptr), COS_OK);
    }
    FPModulePublicKey::set(nullptr, 0);
  }

  void touches(const char* script) {
    // The script is applied through update; an ASSERT failure inside the lambda fails the test but
    // returns only from the lambda.
    m_module->update([&](SimFpModule& m) { ASSERT_TRUE(m.fingers().addTouches(script)); });
  }
  /* The module answers `commands` as before, with two more data bytes. */
  void padReplies(std::initializer_list<uint8_t> commands) {
    // Replaces each listed command's handler with a wrapper that calls the earlier handler and
    // appends 0x5A 0xA5 to its reply data. A command that has no handler fails the test.
    m_module->update([&](SimFpModule& m) {
      for (uint8_t command : commands) {
        const SimCommandHandler* found = m.commands().find(command);
        ASSERT_NE(found, nullptr) << std::hex << int(command);
        // The earlier handler is copied into the capture, so the wrapper never goes back to the
        // table entry that set is about to replace.
        m.commands().set(command, [original = *found](SimFpModule& module, const SimRequest& request) {
          SimReply reply = original(module, request);
          reply.data.insert(reply.data.end(), {0x5A, 0xA5});
          return reply;
        });
      }
    });
  }
  // The module's own record of used slots, which can be compared with what the library lists.
  std::vector<uint16_t> slots() {
    return m_module->update([](SimFpModule& m) { return m.fingers().slots(); });
  }
  /* The used slots as the library lists them. */
  std::vector<uint64_t> list() {
    _COSAPI_FPRecord records[16];
    // count is in/out: the 16 records of capacity go in, and the number of records filled comes
    // out; only that many are read back.
    uint64_t count = 16;
    EXPECT_EQ(COSAPI_GetFPList(m_ctx, nullptr, records, &count), COS_OK);
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < count; ++i) out.push_back(records[i].value);
    return out;
  }
  /* Polls the enrolment to its end (bounded); the codes that differ from the one before. */
  uint32_t pollEnrolment(std::vector<uint32_t>* changes, _COSAPI_FPRecord* out) {
    // last starts at 0, so the first nonzero code is always recorded. For example, polls giving
    // WAITING, WAITING, GOOD, OK record WAITING, GOOD, OK.
    uint32_t last = 0, rc = 0;
    for (int i = 0; i < 50; ++i) {
      rc = COSAPI_GetEnrollFPState(m_ctx, nullptr, out);
      if (rc != last) changes->push_back(rc);
      last = rc;
      // The progress codes (waiting, good, bad image, partial) keep the loop going. OK or any
      // other code ends it, as does the limit of 50 polls.
      if (rc == COS_OK || (rc != COS_ERR_DEV_WAITING && rc != COS_ERR_DEV_FP_GOOD_FINGER &&
                           rc != COS_ERR_DEV_FP_BAD_IMAGE && rc != COS_ERR_DEV_FP_NOT_FULL_FINGER))
        break;
    }
    return rc;
  }
  uint32_t pollVerification(_COSAPI_VerifyFPResult* result, uint64_t* count) {
    uint32_t rc = 0;
    for (int i = 0; i < 50; ++i) {
      rc = COSAPI_GetVerifyFPState(m_ctx, nullptr, result, count);
      // Only WAITING and NO_FINGER are polled again, so a failure code such as COMMON_ERROR is
      // returned at once.
      if (rc != COS_ERR_DEV_WAITING && rc != COS_ERR_DEV_FP_NO_FINGER) break;
    }
    return rc;
  }

  SimUsbTestbed m_bed;
  SimUsbDevice* m_device = nullptr;
  SimFpModule* m_module = nullptr;
  _COSAPIContext* m_ctx = nullptr;
};
}  // namespace

TEST_F(MocUsb, EnrolmentIntoTheLowestFreeSlotCountsEveryGoodTouch) {
  std::vector<uint64_t> used = list();
  ASSERT_EQ(used, (std::vector<uint64_t>{0, 1}));
  const uint64_t slot = 2;  // the lowest free slot
  touches("bad good good partial good good");
  // Targets index slot 2 with kTouches touches; of the scripted touches only the four "good" ones
  // count.
  _COSAPI_EnrollFPMessage message{{COSAPI_FP_INDEX, slot, 0}, kTouches, 0, 0, 0};
  ASSERT_EQ(COSAPI_EnrollFP(m_ctx, nullptr, &message), COS_OK);

  std::vector<uint32_t> changes;
  _COSAPI_FPRecord out{COSAPI_FP_EMPTY, 0, 0};
  ASSERT_EQ(pollEnrolment(&changes, &out), COS_OK);
  EXPECT_EQ(std::count(changes.begin(), changes.end(), COS_ERR_DEV_FP_GOOD_FINGER), static_cast<long>(kTouches));
  EXPECT_EQ(out.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(out.value, slot);
  EXPECT_EQ(list(), (std::vector<uint64_t>{0, 1, 2}));

  // Every fingerprint command went enciphered under the session key.
  for (const auto& r : m_module->history()) {
    EXPECT_TRUE(r.frameOk);
    EXPECT_TRUE(r.enciphered) << std::hex << int(r.command);
  }
}

TEST_F(MocUsb, VerificationByRangeAndByListGivesSlotAndScoreOrTheFailureCode) {
  _COSAPI_VerifyFPMessage range{};
  range.kind = COSAPI_VERIFY_RANGE;
  // The range starts at index 0 and spans 10. The list case below names slot 1 and then slot 0.
  range.range = {{COSAPI_FP_INDEX, 0, 0}, 10};
  _COSAPI_FPRecord candidates[] = {{COSAPI_FP_INDEX, 1, 0}, {COSAPI_FP_INDEX, 0, 0}};
  _COSAPI_VerifyFPMessage byList{};
  byList.kind = COSAPI_VERIFY_LIST;
  byList.list = {candidates, 2};

  struct Case {
    const _COSAPI_VerifyFPMessage* message;
    const char* touches;
    uint32_t want;
    uint64_t slot;
    uint32_t score;
  } cases[] = {
      {&range, "none finger:1:77", COS_OK, 1, 77},
      {&range, "unknown", COS_ERR_DEV_FP_COMMON_ERROR, 0, 0},
      {&byList, "finger:0:200", COS_OK, 0, 200},
      {&byList, "unknown", COS_ERR_DEV_FP_COMMON_ERROR, 0, 0},
  };
  for (const auto& c : cases) {
    touches(c.touches);
    // Starting a verification succeeds even for the "unknown" cases; their failure code only
    // appears while polling.
    ASSERT_EQ(COSAPI_VerifyFP(m_ctx, nullptr, c.message), COS_OK) << c.touches;
    _COSAPI_VerifyFPResult result{};
    uint64_t count = 0;
    EXPECT_EQ(pollVerification(&result, &count), c.want) << c.touches;
    // Failure cases carry no slot or score, so their result checks are skipped.
    if (c.want != COS_OK) continue;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(result.record.kind, COSAPI_FP_INDEX);
    EXPECT_EQ(result.record.value, c.slot) << c.touches;
    EXPECT_EQ(result.score, c.score) << c.touches;
  }
}

TEST_F(MocUsb, DeleteOneThenAll) {
  _COSAPI_FPRecord one{COSAPI_FP_INDEX, 1, 0};
  ASSERT_EQ(COSAPI_DeleteFP(m_ctx, nullptr, &one, 1), COS_OK);
  EXPECT_EQ(list(), (std::vector<uint64_t>{0}));
  // A null record array with count 0 deletes every finger, which both the library's list and the
  // module's slots then confirm.
  ASSERT_EQ(COSAPI_DeleteFP(m_ctx, nullptr, nullptr, 0), COS_OK);
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(slots().empty());
}

TEST_F(MocUsb, AbortDuringAPollEndsTheOperation) {
  _COSAPI_VerifyFPMessage range{};
  range.kind = COSAPI_VERIFY_RANGE;
  range.range = {{COSAPI_FP_INDEX, 0, 0}, 2};
  ASSERT_EQ(COSAPI_VerifyFP(m_ctx, nullptr, &range), COS_OK);
  _COSAPI_VerifyFPResult result{};
  uint64_t count = 0;
  // No touches are scripted, so the first poll finds the verification still waiting.
  EXPECT_EQ(COSAPI_GetVerifyFPState(m_ctx, nullptr, &result, &count), COS_ERR_DEV_WAITING);
  ASSERT_EQ(COSAPI_AbortFP(m_ctx, nullptr), COS_OK);
  EXPECT_EQ(COSAPI_GetVerifyFPState(m_ctx, nullptr, &result, &count), COS_ERR_DEV_OP_CANCEL);
  // After the cancel has been reported once, no operation remains, so the next poll is refused and
  // count stays 0.
  EXPECT_EQ(COSAPI_GetVerifyFPState(m_ctx, nullptr, &result, &count), COS_ERR_DEV_STATE_INVALID);
  EXPECT_EQ(count, 0u);
}

// Commands whose reply data the library does not read succeed whatever data
// the module adds.
TEST_F(MocUsb, ExtraReplyDataOfStartAndAbortIsPassedOver) {
  // From the sequence expected at the end, 0x31 starts enrolment, 0x32 starts verification, 0xF1
  // polls and 0xF2 aborts. Only the start and abort replies get the padding.
  padReplies({0x31, 0x32, 0xF2});
  _COSAPI_EnrollFPMessage enrol{{COSAPI_FP_INDEX, 2, 0}, kTouches, 0, 0, 0};
  ASSERT_EQ(COSAPI_EnrollFP(m_ctx, nullptr, &enrol), COS_OK);
  _COSAPI_FPRecord out{COSAPI_FP_EMPTY, 0, 0};
  EXPECT_EQ(COSAPI_GetEnrollFPState(m_ctx, nullptr, &out), COS_ERR_DEV_WAITING);
  ASSERT_EQ(COSAPI_AbortFP(m_ctx, nullptr), COS_OK);
  EXPECT_EQ(COSAPI_GetEnrollFPState(m_ctx, nullptr, &out), COS_ERR_DEV_OP_CANCEL);

  _COSAPI_VerifyFPMessage range{};
  range.kind = COSAPI_VERIFY_RANGE;
  range.range = {{COSAPI_FP_INDEX, 0, 0}, 2};
  ASSERT_EQ(COSAPI_VerifyFP(m_ctx, nullptr, &range), COS_OK);
  ASSERT_EQ(COSAPI_AbortFP(m_ctx, nullptr), COS_OK);

  std::vector<uint8_t> sent;
  for (const auto& r : m_module->history()) sent.push_back(r.command);
  // The verification is aborted without a poll, so no 0xF1 appears between 0x32 and 0xF2.
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x31, 0xF1, 0xF2, 0xF1, 0x32, 0xF2}));
}

TEST_F(MocUsb, CalibrationAndASensorImageBySizeQuery) {
  ASSERT_EQ(COSAPI_CalibrateFP(m_ctx, nullptr), COS_OK);
  // A single calibrate call raises the module's calibration count by exactly one.
  EXPECT_EQ(m_module->update([](SimFpModule& m) { return m.fingers().calibrations(); }), 1u);

  uint64_t length = 0;
  // A null buffer makes this a size query that only sets length. The second call fills a buffer of
  // that size with image type 1.
  ASSERT_EQ(COSAPI_GetSensorImage(m_ctx, nullptr, 1, nullptr, &length), COS_OK);
  std::vector<uint8_t> image(length);
  ASSERT_EQ(COSAPI_GetSensorImage(m_ctx, nullptr, 1, image.data(), &length), COS_OK);
  EXPECT_EQ(SimBytes(image.begin(), image.end()), SimFingerState::imageBytes(1, 6400));
}
