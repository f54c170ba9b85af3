/* The record header used from plain C, as C callers of the entry layer do. */
#include <string.h>

#include "COSAPI_Records.h"

/* Makes a data record of `length` bytes of `data`, copies it, frees the
 * original and returns the copy's first byte, or -1 on any failure. */
int records_from_c_round_trip(const uint8_t* data, uint64_t length) {
  _COSAPI_FPRecord original;
  _COSAPI_FPRecord copy;
  _COSAPI_VerifyFPMessage message;
  int first;
  if (COSAPI_InitFPRecord(&original) != COS_OK || COSAPI_InitFPRecord(&copy) != COS_OK) return -1;
  if (COSAPI_InitFPRecord_Data(&original, data, length) != COS_OK) return -1;
  if (COSAPI_CopyFPRecord(&copy, &original) != COS_OK) return -1;
  COSAPI_FreeFPRecord(&original);
  memset(&message, 0xFF, sizeof message);
  if (COSAPI_InitVerifyFPMessage(&message) != COS_OK || message.range.count != 0 || message.list.records != NULL)
    return -1;
  first = copy.kind == COSAPI_FP_DATA ? ((const uint8_t*)(uintptr_t)copy.value)[0] : -1;
  COSAPI_FreeFPRecord(&copy);
  return first;
}
