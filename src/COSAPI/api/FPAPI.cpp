/*
 * Default fingerprint operations answer COS_ERR_NOT_SUPPORTED without reading their arguments,
 * with a few exceptions. isFPRecordsEqual defers to the static isFPRecordsIdentical, and
 * getFPStoreState reports a store that is present. The static findDiff keeps the records of one
 * list that match none in another, testing each pair with isFPRecordsIdentical and copying kept
 * records with COSAPI_CopyFPRecord.
 */
#include "FPAPI.h"

#include <cstring>

#include "COSCommon.h"

FPAPI::~FPAPI() = default;

uint32_t FPAPI::enrollFP(void*, const void*, const _COSAPI_EnrollFPMessage*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::getEnrollFPState(void*, const void*, const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t FPAPI::verifyFP(void*, const void*, const _COSAPI_VerifyFPMessage*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::verifyFP(void*, const void*, uint16_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::getVerifyFPState(void*, const void*, const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult*,
                                 uint64_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t FPAPI::abortFP(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::calibrateFP(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::getFPList(void*, const void*, _COSAPI_FPRecord*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::getFPListBios(void*, const void*, _COSAPI_FPRecord*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::deleteFP(void*, const void*, const _COSAPI_FPRecord*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::getEnrollFPData(void*, const void*, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::getEnrollFPModule(void*, const void*, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::importFPData(void*, const void*, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::importFPModule(void*, const void*, const uint8_t*, uint64_t) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::enrollImage(void*, const void*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::getSensorImage(void*, const void*, uint8_t, uint8_t*, uint64_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::writeFPName(void*, const void*, const _COSAPI_FPRecord*, const char*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t FPAPI::readFPName(void*, const void*, const _COSAPI_FPRecord*, char*, uint64_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t FPAPI::isFPRecordsEqual(void*, const void*, const _COSAPI_FPRecord* first, const _COSAPI_FPRecord* second) {
  return isFPRecordsIdentical(first, second);
}

uint32_t FPAPI::getFPVerifyState(void*, const void*, const _COSAPI_FPRecord*, uint8_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t FPAPI::setFPSensorParam(void*, const void*, const _COSAPI_FPSensorParam*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t FPAPI::getFPSensorParam(void*, const void*, _COSAPI_FPSensorParam*) { return COS_ERR_NOT_SUPPORTED; }

// Makes no exchange with the device: a non-null present is set to true, matching a family that
// keeps its fingers itself.
uint32_t FPAPI::getFPStoreState(void*, const void*, bool* present) {
  if (present == nullptr) return COS_ERR_ARGUMENTBAD;
  *present = true;
  return COS_OK;
}

uint32_t FPAPI::isFPRecordsIdentical(const _COSAPI_FPRecord* first, const _COSAPI_FPRecord* second) {
  if (first == nullptr || second == nullptr) return COS_ERR_ARGUMENTBAD;
  // Kinds are compared before the switch, so an index record against a data record gives
  // ARGUMENTBAD rather than a mismatch; findDiff treats that result as no match.
  if (first->kind != second->kind) return COS_ERR_ARGUMENTBAD;
  switch (first->kind) {
    case COSAPI_FP_INDEX:
      return first->value == second->value ? COS_OK : COS_ERR_DEV_FP_COMMON_ERROR;
    case COSAPI_FP_DATA: {
      if (first->length != second->length) return COS_ERR_DEV_FP_COMMON_ERROR;
      // Two empty data records are equal before their addresses are looked at, so null buffers are
      // accepted at length 0.
      if (first->length == 0) return COS_OK;
      // A data record holds its buffer address in value, turned back into a pointer through
      // uintptr_t.
      const void* a = reinterpret_cast<const void*>(static_cast<uintptr_t>(first->value));
      const void* b = reinterpret_cast<const void*>(static_cast<uintptr_t>(second->value));
      // A data record claiming bytes without a buffer cannot be compared.
      if (a == nullptr || b == nullptr) return COS_ERR_ARGUMENTBAD;
      // For example, lengths of 3 with bytes 01 02 03 and 01 02 04 make memcmp nonzero, which
      // gives DEV_FP_COMMON_ERROR.
      return memcmp(a, b, static_cast<size_t>(first->length)) == 0 ? COS_OK : COS_ERR_DEV_FP_COMMON_ERROR;
    }
    default:
      return COS_ERR_ARGUMENTBAD;
  }
}

uint32_t FPAPI::findDiff(const _COSAPI_FPRecord* listA, uint64_t countA, const _COSAPI_FPRecord* listB,
                         uint64_t countB, _COSAPI_FPRecord* out, uint64_t* outCount) {
  // listA must be non-null even when countA is 0, while listB may be null when countB is 0.
  if (outCount == nullptr || listA == nullptr) return COS_ERR_ARGUMENTBAD;
  if (countB != 0 && listB == nullptr) return COS_ERR_ARGUMENTBAD;
  // With nothing to compare, the capacity in *outCount is never read and 0 is reported.
  if (countA == 0) {
    *outCount = 0;
    return COS_OK;
  }
  const uint64_t capacity = *outCount;
  uint64_t n = 0;
  bool overflow = false;
  for (uint64_t i = 0; i < countA; ++i) {
    bool found = false;
    // The inner loop stops at the first identical record in listB; any result other than COS_OK
    // counts as not identical.
    for (uint64_t j = 0; j < countB && !found; ++j) found = isFPRecordsIdentical(&listA[i], &listB[j]) == COS_OK;
    if (found) continue;
    if (out != nullptr) {
      if (n < capacity) {
        uint32_t rc = COSAPI_CopyFPRecord(&out[n], &listA[i]);
        // A failed copy returns at once: records already copied stay in out, and *outCount keeps
        // the capacity.
        if (rc != COS_OK) return rc;
      } else {
        overflow = true;
      }
    }
    // n counts every differing record, written or not. For example, three unmatched records with a
    // capacity of 2 copy two, set *outCount to 3, and return BUFFER_TOO_SMALL; a null out never
    // sets overflow.
    ++n;
  }
  *outCount = n;
  return overflow ? COS_ERR_BUFFER_TOO_SMALL : COS_OK;
}
