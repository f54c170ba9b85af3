// Record helpers of the entry layer. Data buffers of finger records are made
// with new[] and released with delete[]; record arrays with malloc and free.
// The two are never mixed.
#include "COSAPI_Records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "COSCommon.h"

namespace {

uint8_t* dataOf(const _COSAPI_FPRecord* record) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(record->value));
}

void releaseData(_COSAPI_FPRecord* record) {
  if (record->kind == COSAPI_FP_DATA && record->value != 0) {
    delete[] dataOf(record);
  }
}

void clearRecord(_COSAPI_FPRecord* record) {
  record->kind = COSAPI_FP_EMPTY;
  record->value = 0;
  record->length = 0;
}

// Gives the record a fresh buffer of `length` bytes (filled from `data` when
// given). The old buffer is released only after the new one exists, so a
// failed allocation leaves the record as it was.
uint32_t setBuffer(_COSAPI_FPRecord* record, const uint8_t* data, uint64_t length) {
  // No object can be larger than PTRDIFF_MAX bytes.
  if (length > static_cast<uint64_t>(PTRDIFF_MAX)) return COS_ERR_HOST_MEMORY;
  uint8_t* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
  if (buffer == nullptr) return COS_ERR_HOST_MEMORY;
  if (data != nullptr && length != 0) memcpy(buffer, data, static_cast<size_t>(length));
  releaseData(record);
  record->kind = COSAPI_FP_DATA;
  record->value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer));
  record->length = length;
  return COS_OK;
}

// One malloc of `count` elements, stored in *arrayOut before it is tested,
// then each element initialised in index order.
template <class T, class Init>
uint32_t newArray(uint64_t count, T** arrayOut, Init init) {
  if (arrayOut == nullptr) return COS_ERR_ARGUMENTBAD;
  if (count > SIZE_MAX / sizeof(T)) {
    *arrayOut = nullptr;
    return COS_ERR_HOST_MEMORY;
  }
  // malloc(0) may answer null; one element's worth keeps "null means failure".
  size_t bytes = count == 0 ? sizeof(T) : static_cast<size_t>(count) * sizeof(T);
  *arrayOut = static_cast<T*>(malloc(bytes));
  if (*arrayOut == nullptr) return COS_ERR_HOST_MEMORY;
  for (uint64_t i = 0; i < count; ++i) init(&(*arrayOut)[i]);
  return COS_OK;
}

template <class T, class Free>
void deleteArray(T* array, uint64_t count, Free freeOne) {
  if (array == nullptr) return;
  for (uint64_t i = 0; i < count; ++i) freeOne(&array[i]);
  free(array);
}

}  // namespace

extern "C" {

uint32_t COSAPI_InitFPRecord(_COSAPI_FPRecord* record) {
  if (record == nullptr) return COS_ERR_ARGUMENTBAD;
  clearRecord(record);
  return COS_OK;
}

uint32_t COSAPI_InitFPRecord_Index(_COSAPI_FPRecord* record, uint64_t index) {
  if (record == nullptr) return COS_ERR_ARGUMENTBAD;
  record->kind = COSAPI_FP_INDEX;
  record->value = index;
  return COS_OK;
}

uint32_t COSAPI_InitFPRecord_Data(_COSAPI_FPRecord* record, const uint8_t* data, uint64_t length) {
  if (record == nullptr || data == nullptr) return COS_ERR_ARGUMENTBAD;
  return setBuffer(record, data, length);
}

uint32_t COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord* record, uint64_t length) {
  if (record == nullptr) return COS_ERR_ARGUMENTBAD;
  return setBuffer(record, nullptr, length);
}

uint32_t COSAPI_FreeFPRecord(_COSAPI_FPRecord* record) {
  if (record == nullptr) return COS_ERR_ARGUMENTBAD;
  releaseData(record);
  clearRecord(record);
  return COS_OK;
}

uint32_t COSAPI_CopyFPRecord(_COSAPI_FPRecord* destination, const _COSAPI_FPRecord* source) {
  if (source == nullptr || destination == nullptr) return COS_ERR_ARGUMENTBAD;
  if (destination == source) {
    // Freeing the destination would destroy the source's data.
    return (source->kind == COSAPI_FP_INDEX || source->kind == COSAPI_FP_DATA) ? COS_OK : COS_ERR_ARGUMENTBAD;
  }
  COSAPI_FreeFPRecord(destination);
  destination->kind = source->kind;
  switch (source->kind) {
    case COSAPI_FP_INDEX:
      destination->value = source->value;
      return COS_OK;
    case COSAPI_FP_DATA: {
      // A data record without a buffer cannot be copied.
      if (source->value == 0 && source->length != 0) {
        clearRecord(destination);
        return COS_ERR_ARGUMENTBAD;
      }
      destination->kind = COSAPI_FP_EMPTY;
      uint32_t rc = setBuffer(destination, dataOf(source), source->length);
      if (rc != COS_OK) clearRecord(destination);
      return rc;
    }
    default:
      return COS_ERR_ARGUMENTBAD;
  }
}

uint32_t COSAPI_NewFPRecord(uint64_t count, _COSAPI_FPRecord** arrayOut) {
  return newArray(count, arrayOut, COSAPI_InitFPRecord);
}

void COSAPI_DeleteFPRecord(_COSAPI_FPRecord* array, uint64_t count) {
  deleteArray(array, count, COSAPI_FreeFPRecord);
}

uint32_t COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage* message) {
  if (message == nullptr) return COS_ERR_ARGUMENTBAD;
  clearRecord(&message->target);
  message->enrollCount = 0;
  message->flag1 = 0;
  message->flag2 = 0;
  message->flag3 = 0;
  return COS_OK;
}

uint32_t COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage* message) {
  if (message == nullptr) return COS_ERR_ARGUMENTBAD;
  COSAPI_FreeFPRecord(&message->target);
  return COSAPI_InitEnrollFPMessage(message);
}

uint32_t COSAPI_NewEnrollFPMessage(uint64_t count, _COSAPI_EnrollFPMessage** arrayOut) {
  return newArray(count, arrayOut, COSAPI_InitEnrollFPMessage);
}

void COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage* array, uint64_t count) {
  deleteArray(array, count, COSAPI_FreeEnrollFPMessage);
}

uint32_t COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage* message) {
  if (message == nullptr) return COS_ERR_ARGUMENTBAD;
  memset(message, 0, sizeof(*message));
  return COS_OK;
}

uint32_t COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage* message) {
  if (message == nullptr) return COS_ERR_ARGUMENTBAD;
  if (message->kind == COSAPI_VERIFY_RANGE) COSAPI_FreeFPRecord(&message->range.first);
  return COSAPI_InitVerifyFPMessage(message);
}

uint32_t COSAPI_NewVerifyFPMessage(uint64_t count, _COSAPI_VerifyFPMessage** arrayOut) {
  return newArray(count, arrayOut, COSAPI_InitVerifyFPMessage);
}

void COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage* array, uint64_t count) {
  deleteArray(array, count, COSAPI_FreeVerifyFPMessage);
}

uint32_t COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult* result) {
  if (result == nullptr) return COS_ERR_ARGUMENTBAD;
  clearRecord(&result->record);
  result->score = 0;
  return COS_OK;
}

uint32_t COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult* result) {
  if (result == nullptr) return COS_ERR_ARGUMENTBAD;
  COSAPI_FreeFPRecord(&result->record);
  result->score = 0;
  return COS_OK;
}

uint32_t COSAPI_NewVerifyFPResult(uint64_t count, _COSAPI_VerifyFPResult** arrayOut) {
  return newArray(count, arrayOut, COSAPI_InitVerifyFPResult);
}

void COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult* array, uint64_t count) {
  deleteArray(array, count, COSAPI_FreeVerifyFPResult);
}

}  // extern "C"
