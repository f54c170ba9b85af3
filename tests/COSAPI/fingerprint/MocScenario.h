// The service's road through a match-on-card fingerprint object, against a
// simulated module whose touches the test feeds: an enrolment polled to its
// end, the slot list, a verification polled to its match, and deletion.
#ifndef KO_TESTS_MOCSCENARIO_H
#define KO_TESTS_MOCSCENARIO_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "COSCommon.h"
#include "FPAPI.h"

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

}  // namespace moctest

#endif
