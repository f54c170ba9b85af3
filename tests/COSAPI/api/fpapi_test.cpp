// Finger-record comparison and set difference, and the fingerprint interface's
// defaults.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "COSCommon.h"
#include "FPAPI.h"

namespace {

// Success is zero. Every call expected to succeed is checked against this.
constexpr uint32_t kOk = 0;

// Owns a list of records and frees them at the end of the test.
struct Records {
  // The vector value-initialises each record, and the constructor then passes it to
  // COSAPI_InitFPRecord. The destructor frees every element, so each record here must have gone
  // through the library's init.
  std::vector<_COSAPI_FPRecord> list;
  explicit Records(size_t n) : list(n) {
    for (auto& r : list) COSAPI_InitFPRecord(&r);
  }
  // Declaring the move constructor suppresses the implicit copy, so two Records can never free the
  // same list. The moved-from vector is left empty, so its destructor frees nothing.
  Records(Records&&) = default;
  ~Records() {
    for (auto& r : list) COSAPI_FreeFPRecord(&r);
  }
  // Each record gets the generic init from the constructor and is then re-initialised as an index.
  // For example, indexes({1, 2, 3}) gives three INDEX records with values 1, 2 and 3 in that
  // order.
  static Records indexes(std::initializer_list<uint64_t> values) {
    Records r(values.size());
    size_t i = 0;
    for (uint64_t v : values) COSAPI_InitFPRecord_Index(&r.list[i++], v);
    return r;
  }
  _COSAPI_FPRecord* data() { return list.data(); }
};

// Built by aggregate, not by the library init, so these records are never freed. They must not
// point at owned memory; the third member is zero.
_COSAPI_FPRecord index(uint64_t v) { return {COSAPI_FP_INDEX, v, 0}; }
// The buffer address goes into the 64-bit value member and the length into the third member. The
// record does not own the buffer, which is why the test buffers are static.
_COSAPI_FPRecord bytes(const uint8_t* p, uint64_t n) {
  return {COSAPI_FP_DATA, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)), n};
}

// Two index records match when their values match. Data records are compared by content, not by
// address: a and c are separate arrays with the same bytes, and the test expects kOk. Records of
// mixed kind, two EMPTY records, and an unknown kind such as 9 are rejected as bad arguments
// instead of being reported as different.
TEST(FPRecordComparison, Cases) {
  static const uint8_t a[] = {1, 2, 3, 4};
  static const uint8_t b[] = {1, 2, 3, 5};
  static const uint8_t c[] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    _COSAPI_FPRecord first, second;
    uint32_t expected;
  } cases[] = {
      {"equal indexes", index(3), index(3), kOk},
      {"different indexes", index(3), index(4), COS_ERR_DEV_FP_COMMON_ERROR},
      {"equal data in separate buffers", bytes(a, 4), bytes(c, 4), kOk},
      {"data differing in one byte", bytes(a, 4), bytes(b, 4), COS_ERR_DEV_FP_COMMON_ERROR},
      {"data of different lengths", bytes(a, 4), bytes(a, 3), COS_ERR_DEV_FP_COMMON_ERROR},
      {"index against data", index(1), bytes(a, 4), COS_ERR_ARGUMENTBAD},
      {"two empty records", {COSAPI_FP_EMPTY, 0, 0}, {COSAPI_FP_EMPTY, 0, 0}, COS_ERR_ARGUMENTBAD},
      {"unknown kind", {9, 1, 0}, {9, 1, 0}, COS_ERR_ARGUMENTBAD},
  };
  // Each failure message is tagged with the case name so the failing row is identifiable.
  for (const Case& k : cases) {
    EXPECT_EQ(k.expected, FPAPI::isFPRecordsIdentical(&k.first, &k.second)) << k.name;
  }
  // A null pointer on either side is an argument error, not a mismatch.
  _COSAPI_FPRecord r = index(1);
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, FPAPI::isFPRecordsIdentical(nullptr, &r));
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, FPAPI::isFPRecordsIdentical(&r, nullptr));
}

// a={1,2,3} minus b={2} is {1,3}, so the difference holds two records. With room for one, the call
// returns BUFFER_TOO_SMALL, still sets count to the full 2, and writes only the first match.
// out[1] keeps the EMPTY kind from its init.
TEST(FindDiff, CapacityShortOfTheDifferenceCountsAllAndWritesWhatFits) {
  Records a = Records::indexes({1, 2, 3});
  Records b = Records::indexes({2});
  Records out(2);
  uint64_t count = 1;
  EXPECT_EQ(COS_ERR_BUFFER_TOO_SMALL, FPAPI::findDiff(a.data(), 3, b.data(), 1, out.data(), &count));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(COSAPI_FP_INDEX, out.list[0].kind);
  EXPECT_EQ(1u, out.list[0].value);
  EXPECT_EQ(COSAPI_FP_EMPTY, out.list[1].kind);

  // With room for two, the call succeeds. The output keeps listA's order: 1, then 3.
  count = 2;
  EXPECT_EQ(kOk, FPAPI::findDiff(a.data(), 3, b.data(), 1, out.data(), &count));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(1u, out.list[0].value);
  EXPECT_EQ(3u, out.list[1].value);
}

// A null listB with length zero is accepted, so every record of listA is copied. The copied data
// record compares equal by content but holds a different buffer address. This shows the payload
// was duplicated, and the copy is then freed by out's destructor.
TEST(FindDiff, EmptySecondListCopiesEveryRecordDeeply) {
  static const uint8_t payload[] = {0xA, 0xB, 0xC};
  Records a(2);
  COSAPI_InitFPRecord_Index(&a.list[0], 7);
  COSAPI_InitFPRecord_Data(&a.list[1], payload, 3);
  Records out(2);
  uint64_t count = 2;
  ASSERT_EQ(kOk, FPAPI::findDiff(a.data(), 2, nullptr, 0, out.data(), &count));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(7u, out.list[0].value);
  EXPECT_EQ(kOk, FPAPI::isFPRecordsIdentical(&a.list[1], &out.list[1]));
  EXPECT_NE(a.list[1].value, out.list[1].value);
}

// A null output list turns the call into a count query. The incoming count of 0 is ignored and 2
// is returned. b is {4,1}, out of listA's order, so matching is not positional. An empty listA
// yields 0 even when the incoming count is 99.
TEST(FindDiff, CountQueryAndEmptyFirstList) {
  Records a = Records::indexes({1, 2, 3, 4});
  Records b = Records::indexes({4, 1});
  uint64_t count = 0;
  EXPECT_EQ(kOk, FPAPI::findDiff(a.data(), 4, b.data(), 2, nullptr, &count));
  EXPECT_EQ(2u, count);
  count = 99;
  EXPECT_EQ(kOk, FPAPI::findDiff(a.data(), 0, b.data(), 2, nullptr, &count));
  EXPECT_EQ(0u, count);
}

// Three cases are refused: a null count pointer, a null listA (even with length zero), and a null
// listB with a nonzero length. After a refusal, count still holds 5, so it is left untouched.
TEST(FindDiff, ArgumentErrors) {
  Records a = Records::indexes({1});
  uint64_t count = 5;
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, FPAPI::findDiff(a.data(), 1, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, FPAPI::findDiff(nullptr, 0, nullptr, 0, nullptr, &count));
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, FPAPI::findDiff(a.data(), 1, nullptr, 1, nullptr, &count));
  EXPECT_EQ(5u, count);
}

// Index 1 could be copied, but the empty record that follows fails. The whole call then returns
// ARGUMENTBAD and leaves count at 2.
TEST(FindDiff, FailedCopyEndsTheCallWithOutCountUnwritten) {
  // An empty record in listA matches nothing and cannot be copied.
  _COSAPI_FPRecord a[2] = {index(1), {COSAPI_FP_EMPTY, 0, 0}};
  Records out(2);
  uint64_t count = 2;
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, FPAPI::findDiff(a, 2, nullptr, 0, out.data(), &count));
  EXPECT_EQ(2u, count);
}

// A family that overrides nothing.
class BareFP : public FPAPI {};

// h is a made-up non-null address, so these calls pass only if each default returns NOT_SUPPORTED
// without using it.
TEST(FPAPIDefaults, EveryOperationButTheComparisonIsUnsupported) {
  BareFP fp;
  void* h = reinterpret_cast<void*>(0x10);
  const void* ctx = nullptr;
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.enrollFP(h, ctx, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.getEnrollFPState(h, ctx, nullptr, nullptr));
  // The casts select between the two verifyFP overloads.
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.verifyFP(h, ctx, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.verifyFP(h, ctx, static_cast<uint16_t>(3)));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.getVerifyFPState(h, ctx, nullptr, nullptr, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.abortFP(h, ctx));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.calibrateFP(h, ctx));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.getFPList(h, ctx, nullptr, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.getFPListBios(h, ctx, nullptr, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.deleteFP(h, ctx, nullptr, 0));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.getEnrollFPData(h, ctx, nullptr, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.getEnrollFPModule(h, ctx, nullptr, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.importFPData(h, ctx, nullptr, 0));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.importFPModule(h, ctx, nullptr, 0));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.enrollImage(h, ctx));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.getSensorImage(h, ctx, 0, nullptr, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.writeFPName(h, ctx, nullptr, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.readFPName(h, ctx, nullptr, nullptr, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.getFPVerifyState(h, ctx, nullptr, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.setFPSensorParam(h, ctx, nullptr));
  EXPECT_EQ(COS_ERR_NOT_SUPPORTED, fp.getFPSensorParam(h, ctx, nullptr));

  // Unlike the other defaults, isFPRecordsEqual returns the same codes as the static
  // isFPRecordsIdentical: kOk, COMMON_ERROR, or ARGUMENTBAD.
  _COSAPI_FPRecord one = index(1), two = index(2);
  EXPECT_EQ(kOk, fp.isFPRecordsEqual(h, ctx, &one, &one));
  EXPECT_EQ(COS_ERR_DEV_FP_COMMON_ERROR, fp.isFPRecordsEqual(h, ctx, &one, &two));
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, fp.isFPRecordsEqual(h, ctx, &one, nullptr));
}

}  // namespace
