// The service's road through a match-on-card fingerprint object, against a
// simulated module whose touches the test feeds: an enrolment polled to its
// end, the slot list, a verification polled to its match, and deletion; and
// a sensor image fetched in chunks.
#ifndef KO_TESTS_MOCSCENARIO_H
#define KO_TESTS_MOCSCENARIO_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "COSCommon.h"
#include "FPAPI.h"
#include "SimFingerState.h"
#include "SimFpModule.h"

namespace moctest {

/* Codes on which a capture is polled again. */
inline bool stillRunning(uint32_t rc) {
  return rc == COS_ERR_DEV_WAITING || rc == COS_ERR_DEV_FP_GOOD_FINGER || rc == COS_ERR_DEV_FP_REDUNDANT ||
         rc == COS_ERR_DEV_FP_BAD_IMAGE || rc == COS_ERR_DEV_FP_NO_FINGER || rc == COS_ERR_DEV_FP_NOT_FULL_FINGER;
}

/* Enrols slot `slot` with three good touches, finds it in the list, matches
 * it with score 77 and deletes it; `touches` hands the module its script. */
inline void enrolListVerifyDelete(FPAPI& fp, void* dev, uint64_t slot,
                                  const std::function<void(const char*)>& touches) {
  constexpr int kMaxPolls = 60;
  touches("good*3");
  _COSAPI_EnrollFPMessage enrol{{COSAPI_FP_INDEX, slot, 0}, 3, 0, 0, 0};
  ASSERT_EQ(fp.enrollFP(dev, nullptr, &enrol), COS_OK);
  _COSAPI_FPRecord stored{COSAPI_FP_EMPTY, 0, 0};
  uint32_t rc = COS_ERR_DEV_WAITING;
  for (int i = 0; i < kMaxPolls && stillRunning(rc); ++i) rc = fp.getEnrollFPState(dev, nullptr, nullptr, &stored);
  ASSERT_EQ(rc, COS_OK);
  EXPECT_EQ(stored.kind, COSAPI_FP_INDEX);
  EXPECT_EQ(stored.value, slot);

  _COSAPI_FPRecord records[4];
  uint64_t count = 4;
  ASSERT_EQ(fp.getFPList(dev, nullptr, records, &count), COS_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(records[0].value, slot);

  touches(("finger:" + std::to_string(slot) + ":77").c_str());
  _COSAPI_VerifyFPMessage range{};
  range.kind = COSAPI_VERIFY_RANGE;
  range.range = {{COSAPI_FP_INDEX, 0, 0}, 256};
  ASSERT_EQ(fp.verifyFP(dev, nullptr, &range), COS_OK);
  _COSAPI_VerifyFPResult result{};
  count = 0;
  rc = COS_ERR_DEV_WAITING;
  for (int i = 0; i < kMaxPolls && stillRunning(rc); ++i)
    rc = fp.getVerifyFPState(dev, nullptr, nullptr, &result, &count);
  ASSERT_EQ(rc, COS_OK);
  EXPECT_EQ(result.record.value, slot);
  EXPECT_EQ(result.score, 77u);
  EXPECT_EQ(count, 1u);

  ASSERT_EQ(fp.deleteFP(dev, nullptr, &stored, 1), COS_OK);
  count = 4;
  ASSERT_EQ(fp.getFPList(dev, nullptr, records, &count), COS_OK);
  EXPECT_EQ(count, 0u);
}

/* Type-3 images fetched in chunks from the module's own chunked transfer:
 * the count asked again while the module is still taking the image, the
 * chunks joined in order, a size query, a short buffer and an empty image;
 * every transfer ends with an abort that takes the module out of it.
 * `takeCommands(n)` returns the commands the module received since its last
 * call, in order, once n have arrived (or its bounded wait ended). */
inline void chunkedImageTransfers(FPAPI& fp, void* dev, SimFpModule& module,
                                  const std::function<std::vector<uint8_t>(size_t)>& takeCommands) {
  struct Case {
    const char* name;
    const char* size;
    const char* waits;
    bool query;        // null buffer
    uint64_t room;     // buffer length otherwise
    uint32_t rc;
    uint64_t length;   // length afterwards
    std::vector<uint8_t> commands;
  };
  const std::vector<Case> cases = {
      {"three chunks after two waits", "8000", "2", false, 10000, COS_OK, 8000,
       {0x46, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0xF2}},
      {"size query", "8000", "0", true, 0, COS_OK, 8000, {0x46, 0x47, 0x47, 0x47, 0x47, 0xF2}},
      {"one byte short", "6800", "0", false, 6799, COS_ERR_BUFFER_TOO_SMALL, 6799, {0x46, 0x47, 0x47, 0x47, 0xF2}},
      {"no chunks", "0", "0", false, 16, COS_OK, 0, {0x46, 0x47, 0xF2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    module.update([&c](SimFpModule& m) {
      m.config().set("finger.chunked_size", c.size, nullptr);
      m.config().set("finger.chunk_waits", c.waits, nullptr);
      m.fingers().rearm(m.config());
      return 0;
    });
    takeCommands(0);
    std::vector<uint8_t> image(c.room, 0);
    uint64_t length = c.room;
    EXPECT_EQ(fp.getSensorImage(dev, nullptr, 3, c.query ? nullptr : image.data(), &length), c.rc);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(takeCommands(c.commands.size()), c.commands);
    EXPECT_FALSE(module.update([](SimFpModule& m) { return m.fingers().chunkedRunning(); }));
    if (c.rc == COS_OK && !c.query) {
      image.resize(length);
      EXPECT_EQ(image, SimFingerState::imageBytes(0, length));
    }
  }
}

}  // namespace moctest

#endif
