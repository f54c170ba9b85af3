/*
 * Owners of what the library's New calls hand out (finger records, enrolment
 * and verification requests, verification results): each frees what it holds
 * with the library's own Delete call when it goes, on every path.
 */
#ifndef KO_SERVER_DEVICES_FINGERRECORDS_H
#define KO_SERVER_DEVICES_FINGERRECORDS_H

#include <stdint.h>

#include "COSAPI.h"

/* `count` elements at `data` from a New call, freed with `Delete`. */
template <class T, void (*Delete)(T*, uint64_t)>
struct libraryArray {
  T* data = nullptr;
  uint64_t count = 0;

  libraryArray() = default;
  libraryArray(const libraryArray&) = delete;
  libraryArray& operator=(const libraryArray&) = delete;
  ~libraryArray() {
    if (data != nullptr) Delete(data, count);
  }
};

using recordArray = libraryArray<_COSAPI_FPRecord, COSAPI_DeleteFPRecord>;
using enrollRequest = libraryArray<_COSAPI_EnrollFPMessage, COSAPI_DeleteEnrollFPMessage>;
using verifyResults = libraryArray<_COSAPI_VerifyFPResult, COSAPI_DeleteVerifyFPResult>;

/* The one request of a verification: its list is the caller's and is detached
 * before the request is freed. */
inline void deleteVerifyRequest(_COSAPI_VerifyFPMessage* request, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    request[i].list.records = nullptr;
    request[i].list.count = 0;
  }
  COSAPI_DeleteVerifyFPMessage(request, count);
}
using verifyRequest = libraryArray<_COSAPI_VerifyFPMessage, deleteVerifyRequest>;

#endif
