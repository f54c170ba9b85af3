// Record helpers: ownership of data buffers, deep copies, argument errors.
// Leaks and double frees are caught by the sanitizers the suite runs under.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI_Records.h"
#include "COSCommon.h"

// Tests the C entry layer's record helpers. A record has a kind, a 64-bit value and a length, and
// for the data kind the value holds a heap buffer's address. Init, copy and free must therefore
// hand over or release that buffer exactly once. Most tests build records through dataRecord,
// drive one helper, then check kind, value and length, and read the bytes back through bytesOf and
// dataOf. Every New call is paired with its Delete call, and every record or message is paired
// with its Free call. The last tests call the helpers from C through records_from_c_round_trip and
// pin struct sizes and offsets.
extern "C" int records_from_c_round_trip(const uint8_t* data, uint64_t length);

namespace {

// The helpers' success result, typed uint32_t so that EXPECT_EQ compares it with their uint32_t
// returns.
constexpr uint32_t kOk = 0;

// A data record keeps its buffer address as an integer in value, so it goes back through uintptr_t
// to become a pointer. The result is only usable when kind is data and value is non-zero.
const uint8_t* bytesOf(const _COSAPI_FPRecord& r) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.value));
}

// Copies out the record's length bytes so that contents can be compared after the record changes.
// For example, a record made from {1,2,3} gives a three-element vector.
std::vector<uint8_t> dataOf(const _COSAPI_FPRecord& r) {
  return std::vector<uint8_t>(bytesOf(r), bytesOf(r) + r.length);
}

// The caller owns the returned record and frees it. Tests read its bytes after this by-value
// vector is gone, which relies on InitFPRecord_Data keeping its own copy.
_COSAPI_FPRecord dataRecord(std::vector<uint8_t> bytes) {
  _COSAPI_FPRecord r;
  COSAPI_InitFPRecord(&r);
  EXPECT_EQ(kOk, COSAPI_InitFPRecord_Data(&r, bytes.data(), bytes.size()));
  return r;
}

// After the copy, the source is overwritten and freed, yet the copy still reads 1..5. A freed
// record goes back to the empty kind with value and length zero.
TEST(FPRecord, CopyOfDataRecordIsIndependent) {
  _COSAPI_FPRecord source = dataRecord({1, 2, 3, 4, 5});
  _COSAPI_FPRecord copy;
  COSAPI_InitFPRecord(&copy);
  ASSERT_EQ(kOk, COSAPI_CopyFPRecord(&copy, &source));
  EXPECT_EQ(COSAPI_FP_DATA, copy.kind);
  // Equal values would mean the two records share one buffer.
  EXPECT_NE(source.value, copy.value);
  // If the two shared a buffer, this write would show up in the copy as 0xEE.
  const_cast<uint8_t*>(bytesOf(source))[0] = 0xEE;
  ASSERT_EQ(kOk, COSAPI_FreeFPRecord(&source));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}), dataOf(copy));
  COSAPI_FreeFPRecord(&copy);
  EXPECT_EQ(COSAPI_FP_EMPTY, copy.kind);
  EXPECT_EQ(0u, copy.value);
  EXPECT_EQ(0u, copy.length);
}

// The destination's kind, value and length all come from the index source: index, 42 and 0.
TEST(FPRecord, CopyReplacesWhateverTheDestinationHeld) {
  _COSAPI_FPRecord index;
  COSAPI_InitFPRecord(&index);
  COSAPI_InitFPRecord_Index(&index, 42);
  _COSAPI_FPRecord destination = dataRecord({9, 9, 9});
  // The destination's buffer is released (the leak checker sees it otherwise).
  ASSERT_EQ(kOk, COSAPI_CopyFPRecord(&destination, &index));
  EXPECT_EQ(COSAPI_FP_INDEX, destination.kind);
  EXPECT_EQ(42u, destination.value);
  EXPECT_EQ(0u, destination.length);
}

// This runs for the empty kind and for an unknown kind 7, with value and length both 5. Each copy
// fails with ARGUMENTBAD, yet the destination's old buffer is still dropped.
TEST(FPRecord, CopyOfEmptyOrUnknownKindFailsAndLeavesDestinationCleared) {
  for (uint32_t kind : {COSAPI_FP_EMPTY, 7u}) {
    _COSAPI_FPRecord source{kind, 5, 5};
    _COSAPI_FPRecord destination = dataRecord({1, 2});
    EXPECT_EQ(COS_ERR_ARGUMENTBAD, COSAPI_CopyFPRecord(&destination, &source)) << kind;
    // The destination takes the source's kind even though the copy failed, with value and length
    // zeroed.
    EXPECT_EQ(kind, destination.kind);
    EXPECT_EQ(0u, destination.value);
    EXPECT_EQ(0u, destination.length);
  }
}

// The source's buffer must be read before the destination's is released, or self-copy would lose
// the bytes 4, 5, 6.
TEST(FPRecord, CopyOntoItselfKeepsTheData) {
  _COSAPI_FPRecord r = dataRecord({4, 5, 6});
  EXPECT_EQ(kOk, COSAPI_CopyFPRecord(&r, &r));
  EXPECT_EQ((std::vector<uint8_t>{4, 5, 6}), dataOf(r));
  COSAPI_FreeFPRecord(&r);
}

// A data record with value 0 and length 16 is refused instead of having 16 bytes read from address
// zero.
TEST(FPRecord, DataRecordWithoutBufferIsNotCopied) {
  _COSAPI_FPRecord source{COSAPI_FP_DATA, 0, 16};
  _COSAPI_FPRecord destination;
  COSAPI_InitFPRecord(&destination);
  EXPECT_EQ(COS_ERR_ARGUMENTBAD, COSAPI_CopyFPRecord(&destination, &source));
  EXPECT_EQ(0u, destination.value);
}

// Each re-init over a record that already has a buffer replaces it, and the sanitizers report any
// replaced buffer that is not freed.
TEST(FPRecord, InitDataReplacesAndReleasesTheOldBuffer) {
  _COSAPI_FPRecord r = dataRecord({1, 2, 3});
  const uint8_t next[] = {7, 8};
  ASSERT_EQ(kOk, COSAPI_InitFPRecord_Data(&r, next, sizeof next));
  EXPECT_EQ((std::vector<uint8_t>{7, 8}), dataOf(r));
  ASSERT_EQ(kOk, COSAPI_InitFPRecord_Buffer(&r, 64));
  EXPECT_EQ(64u, r.length);
  EXPECT_NE(0u, r.value);
  memset(const_cast<uint8_t*>(bytesOf(r)), 0xAB, 64);  // the whole buffer is writable
  COSAPI_FreeFPRecord(&r);
}

// Only kind and value change; length keeps its 33. Since kind was empty, no buffer is released.
TEST(FPRecord, InitIndexKeepsLengthAndFreesNothing) {
  _COSAPI_FPRecord r{COSAPI_FP_EMPTY, 0, 33};
  ASSERT_EQ(kOk, COSAPI_InitFPRecord_Index(&r, 0x1234567890ull));
  EXPECT_EQ(COSAPI_FP_INDEX, r.kind);
  EXPECT_EQ(0x1234567890ull, r.value);
  EXPECT_EQ(33u, r.length);
}

// The failed UINT64_MAX allocation leaves the one-byte buffer {1} in place. The old buffer may
// only be released after a new one exists.
TEST(FPRecord, HugeBufferIsRefusedAndRecordKept) {
  _COSAPI_FPRecord r = dataRecord({1});
  EXPECT_EQ(COS_ERR_HOST_MEMORY, COSAPI_InitFPRecord_Buffer(&r, UINT64_MAX));
  EXPECT_EQ((std::vector<uint8_t>{1}), dataOf(r));
  COSAPI_FreeFPRecord(&r);
}

// Each call passes one null pointer and must return ARGUMENTBAD. The streamed name tells which
// call failed.
TEST(Records, NullArgumentsAreRefused) {
  _COSAPI_FPRecord record;
  COSAPI_InitFPRecord(&record);
  const uint8_t byte = 0;
  const std::vector<std::pair<std::string, std::function<uint32_t()>>> calls = {
      {"InitFPRecord", [] { return COSAPI_InitFPRecord(nullptr); }},
      {"InitFPRecord_Index", [] { return COSAPI_InitFPRecord_Index(nullptr, 1); }},
      {"InitFPRecord_Data record", [&] { return COSAPI_InitFPRecord_Data(nullptr, &byte, 1); }},
      {"InitFPRecord_Data data", [&] { return COSAPI_InitFPRecord_Data(&record, nullptr, 1); }},
      {"InitFPRecord_Buffer", [] { return COSAPI_InitFPRecord_Buffer(nullptr, 1); }},
      {"FreeFPRecord", [] { return COSAPI_FreeFPRecord(nullptr); }},
      {"CopyFPRecord source", [&] { return COSAPI_CopyFPRecord(&record, nullptr); }},
      {"CopyFPRecord destination", [&] { return COSAPI_CopyFPRecord(nullptr, &record); }},
      {"NewFPRecord", [] { return COSAPI_NewFPRecord(1, nullptr); }},
      {"InitEnrollFPMessage", [] { return COSAPI_InitEnrollFPMessage(nullptr); }},
      {"FreeEnrollFPMessage", [] { return COSAPI_FreeEnrollFPMessage(nullptr); }},
      {"NewEnrollFPMessage", [] { return COSAPI_NewEnrollFPMessage(1, nullptr); }},
      {"InitVerifyFPMessage", [] { return COSAPI_InitVerifyFPMessage(nullptr); }},
      {"FreeVerifyFPMessage", [] { return COSAPI_FreeVerifyFPMessage(nullptr); }},
      {"NewVerifyFPMessage", [] { return COSAPI_NewVerifyFPMessage(1, nullptr); }},
      {"InitVerifyFPResult", [] { return COSAPI_InitVerifyFPResult(nullptr); }},
      {"FreeVerifyFPResult", [] { return COSAPI_FreeVerifyFPResult(nullptr); }},
      {"NewVerifyFPResult", [] { return COSAPI_NewVerifyFPResult(1, nullptr); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(COS_ERR_ARGUMENTBAD, call()) << name;
  // The record is still empty, so the InitFPRecord_Data call with null data left it untouched.
  EXPECT_EQ(COSAPI_FP_EMPTY, record.kind);
  // The delete functions ignore a null array.
  COSAPI_DeleteFPRecord(nullptr, 3);
  COSAPI_DeleteEnrollFPMessage(nullptr, 3);
  COSAPI_DeleteVerifyFPMessage(nullptr, 3);
  COSAPI_DeleteVerifyFPResult(nullptr, 3);
}

TEST(Records, NewArraysAreClearedAndDeleteFreesTheirData) {
  // The non-null dummy shows that New really writes its result.
  _COSAPI_FPRecord* records = reinterpret_cast<_COSAPI_FPRecord*>(1);
  ASSERT_EQ(kOk, COSAPI_NewFPRecord(3, &records));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(COSAPI_FP_EMPTY, records[i].kind);
  const uint8_t data[] = {1, 2, 3};
  COSAPI_InitFPRecord_Data(&records[0], data, 3);
  COSAPI_InitFPRecord_Data(&records[2], data, 2);
  COSAPI_DeleteFPRecord(records, 3);

  _COSAPI_EnrollFPMessage* enroll = nullptr;
  ASSERT_EQ(kOk, COSAPI_NewEnrollFPMessage(2, &enroll));
  EXPECT_EQ(0u, enroll[1].enrollCount);
  EXPECT_EQ(0, enroll[1].flag1 | enroll[1].flag2 | enroll[1].flag3);
  COSAPI_InitFPRecord_Data(&enroll[1].target, data, 3);
  COSAPI_DeleteEnrollFPMessage(enroll, 2);

  _COSAPI_VerifyFPMessage* verify = nullptr;
  ASSERT_EQ(kOk, COSAPI_NewVerifyFPMessage(2, &verify));
  EXPECT_EQ(0u, verify[0].kind);
  // With the range kind, the embedded first record belongs to the message, so Delete has to free
  // its buffer too.
  verify[0].kind = COSAPI_VERIFY_RANGE;
  COSAPI_InitFPRecord_Data(&verify[0].range.first, data, 3);
  COSAPI_DeleteVerifyFPMessage(verify, 2);

  _COSAPI_VerifyFPResult* results = nullptr;
  ASSERT_EQ(kOk, COSAPI_NewVerifyFPResult(2, &results));
  EXPECT_EQ(0u, results[1].score);
  COSAPI_InitFPRecord_Data(&results[1].record, data, 3);
  results[1].score = 77;
  COSAPI_DeleteVerifyFPResult(results, 2);

  // Zero elements still yields a non-null array, which Delete accepts with count 0.
  _COSAPI_FPRecord* none = nullptr;
  ASSERT_EQ(kOk, COSAPI_NewFPRecord(0, &none));
  EXPECT_NE(nullptr, none);
  COSAPI_DeleteFPRecord(none, 0);
}

// Sizes too large to allocate return HOST_MEMORY and overwrite the preset dummy 1 with null.
TEST(Records, FailedArrayAllocationNullsTheCallersPointer) {
  _COSAPI_FPRecord* records = reinterpret_cast<_COSAPI_FPRecord*>(1);
  EXPECT_EQ(COS_ERR_HOST_MEMORY, COSAPI_NewFPRecord(UINT64_MAX / 2, &records));
  EXPECT_EQ(nullptr, records);
  _COSAPI_VerifyFPResult* results = reinterpret_cast<_COSAPI_VerifyFPResult*>(1);
  EXPECT_EQ(COS_ERR_HOST_MEMORY, COSAPI_NewVerifyFPResult(UINT64_MAX, &results));
  EXPECT_EQ(nullptr, results);
}

TEST(Records, FreeingAMessageReleasesOnlyWhatItOwns) {
  // A list request's records belong to the caller and survive the free.
  _COSAPI_FPRecord list[2] = {dataRecord({1, 2}), dataRecord({3})};
  _COSAPI_VerifyFPMessage message;
  COSAPI_InitVerifyFPMessage(&message);
  message.kind = COSAPI_VERIFY_LIST;
  message.list.records = list;
  message.list.count = 2;
  // Freeing a list request resets kind, pointer and count, but never touches the records the
  // pointer named.
  ASSERT_EQ(kOk, COSAPI_FreeVerifyFPMessage(&message));
  EXPECT_EQ(0u, message.kind);
  EXPECT_EQ(nullptr, message.list.records);
  EXPECT_EQ(0u, message.list.count);
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), dataOf(list[0]));
  EXPECT_EQ((std::vector<uint8_t>{3}), dataOf(list[1]));
  COSAPI_FreeFPRecord(&list[0]);
  COSAPI_FreeFPRecord(&list[1]);

  // A range request owns its embedded first record.
  COSAPI_InitVerifyFPMessage(&message);
  message.kind = COSAPI_VERIFY_RANGE;
  message.range.first = dataRecord({5, 5});
  message.range.count = 4;
  // For a range request, the embedded record's buffer is released and the count is zeroed.
  ASSERT_EQ(kOk, COSAPI_FreeVerifyFPMessage(&message));
  EXPECT_EQ(0u, message.range.first.value);
  EXPECT_EQ(0u, message.range.count);

  _COSAPI_EnrollFPMessage enroll;
  COSAPI_InitEnrollFPMessage(&enroll);
  enroll.target = dataRecord({1});
  enroll.enrollCount = 6;
  enroll.flag1 = enroll.flag2 = enroll.flag3 = 1;
  ASSERT_EQ(kOk, COSAPI_FreeEnrollFPMessage(&enroll));
  EXPECT_EQ(COSAPI_FP_EMPTY, enroll.target.kind);
  EXPECT_EQ(0u, enroll.enrollCount);
  EXPECT_EQ(0, enroll.flag1 | enroll.flag2 | enroll.flag3);

  _COSAPI_VerifyFPResult result;
  COSAPI_InitVerifyFPResult(&result);
  result.record = dataRecord({1, 2, 3});
  result.score = 99;
  ASSERT_EQ(kOk, COSAPI_FreeVerifyFPResult(&result));
  EXPECT_EQ(COSAPI_FP_EMPTY, result.record.kind);
  EXPECT_EQ(0u, result.score);
}

TEST(Records, UsableFromPlainC) {
  const uint8_t data[] = {0x5A, 1, 2};
  // The original is freed before the copy is read, so 0x5A here proves the copy owns its own
  // bytes.
  EXPECT_EQ(0x5A, records_from_c_round_trip(data, sizeof data));
}

TEST(Records, RecordsCrossingTheCLayerKeepTheirSizes) {
  // The enumeration element is a 32-bit type and a 512-byte name.
  EXPECT_EQ(516u, sizeof(_COSAPI_ENUM_ELEMENT));
  EXPECT_EQ(4u, offsetof(_COSAPI_ENUM_ELEMENT, devName));
  EXPECT_EQ(24u, sizeof(_COSAPI_FPRecord));
  // The partition record: three 32-bit fields, then three 64-bit ones.
  EXPECT_EQ(40u, sizeof(_COSAPI_LunInfo));
  // Three 4-byte fields take 12 bytes, padded to 16 for the 8-byte alignment of value1, and three
  // 8-byte fields follow to reach 40.
  EXPECT_EQ(16u, offsetof(_COSAPI_LunInfo, value1));
  // The SKF container record: a byte, two 32-bit numbers and two bytes, packed.
  EXPECT_EQ(11u, sizeof(_COSAPI_SKF_ContainerInfo));
  // Packing leaves no padding, so the offsets are 1, 5 (after 4 bytes), 9 (after 4 more) and 10,
  // for 11 bytes in all.
  EXPECT_EQ(1u, offsetof(_COSAPI_SKF_ContainerInfo, value1));
  EXPECT_EQ(5u, offsetof(_COSAPI_SKF_ContainerInfo, value2));
  EXPECT_EQ(9u, offsetof(_COSAPI_SKF_ContainerInfo, flag1));
  EXPECT_EQ(10u, offsetof(_COSAPI_SKF_ContainerInfo, flag2));
}

}  // namespace
