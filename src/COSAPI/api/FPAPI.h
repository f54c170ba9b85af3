// FPAPI: the fingerprint interface of the device families that handle fingers.
//
// Every virtual operation takes the transport layer's device handle and the
// caller's per-call device context (read-only _cosDeviceContext, null for the
// defaults) first and returns a library code. An operation a family does not
// override answers "NOT_SUPPORTED" without looking at its arguments, except
// isFPRecordsEqual, which compares the two records.
//
// Long operations are split: enrollFP and verifyFP start, getEnrollFPState and
// getVerifyFPState are polled ("DEV_WAITING" or a finger-placement code while
// running, 0 with the result when done), abortFP ends. deleteFP with a null
// list and count 0 deletes every finger. A family overriding one verifyFP form
// adds `using FPAPI::verifyFP;` to keep the other visible.
#ifndef COSAPI_FRONT_FPAPI_H
#define COSAPI_FRONT_FPAPI_H

#include <cstdint>

#include "COSAPI_Records.h"

class FPAPI {
public:
  FPAPI() = default;
  virtual ~FPAPI();
  FPAPI(const FPAPI&) = delete;
  FPAPI& operator=(const FPAPI&) = delete;

  virtual uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message);
  virtual uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                                    _COSAPI_FPRecord* enrolled);
  virtual uint32_t verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message);
  virtual uint32_t verifyFP(void* handle, const void* context, uint16_t index);
  virtual uint32_t getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                                    _COSAPI_VerifyFPResult* results, uint64_t* resultCount);
  virtual uint32_t abortFP(void* handle, const void* context);
  virtual uint32_t calibrateFP(void* handle, const void* context);
  virtual uint32_t getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count);
  virtual uint32_t getFPListBios(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count);
  virtual uint32_t deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count);
  virtual uint32_t getEnrollFPData(void* handle, const void* context, uint8_t* buffer, uint64_t* length);
  virtual uint32_t getEnrollFPModule(void* handle, const void* context, uint8_t* buffer, uint64_t* length);
  virtual uint32_t importFPData(void* handle, const void* context, const uint8_t* data, uint64_t length);
  virtual uint32_t importFPModule(void* handle, const void* context, const uint8_t* data, uint64_t length);
  virtual uint32_t enrollImage(void* handle, const void* context);
  virtual uint32_t getSensorImage(void* handle, const void* context, uint8_t imageKind, uint8_t* image,
                                  uint64_t* length);
  virtual uint32_t writeFPName(void* handle, const void* context, const _COSAPI_FPRecord* record, const char* name);
  virtual uint32_t readFPName(void* handle, const void* context, const _COSAPI_FPRecord* record, char* name,
                              uint64_t* length);
  // Default: isFPRecordsIdentical(first, second).
  virtual uint32_t isFPRecordsEqual(void* handle, const void* context, const _COSAPI_FPRecord* first,
                                    const _COSAPI_FPRecord* second);
  virtual uint32_t getFPVerifyState(void* handle, const void* context, const _COSAPI_FPRecord* record,
                                    uint8_t* state);
  virtual uint32_t setFPSensorParam(void* handle, const void* context, const _COSAPI_FPSensorParam* param);
  virtual uint32_t getFPSensorParam(void* handle, const void* context, _COSAPI_FPSensorParam* param);

  // True when the device keeps the templates in its own slots and matches
  // them itself (match on card); false by default.
  virtual bool matchesOnDevice() const { return false; }

  // True when the object enrols, verifies and lists fingers, whether the
  // templates stay on the device or on the host; false by default, so an
  // image-only sensor or an object without those operations says false.
  virtual bool keepsFingers() const { return false; }

  // Whether the store of the fingers' templates is there, without any
  // exchange. *present false only for a family whose templates live in host
  // files, while their store does not exist (none written yet, every finger
  // deleted, or the store moved aside: listed, it has no fingers). By default
  // the device keeps its fingers itself, so its store is always there.
  // "ARGUMENTBAD" for a null present.
  virtual uint32_t getFPStoreState(void* handle, const void* context, bool* present);

  // 0 when both records name the same finger: same kind and, for index
  // records, the same index, for data records the same bytes.
  // "DEV_FP_COMMON_ERROR" for two records of one kind that differ;
  // "ARGUMENTBAD" for a null record, kinds that differ, or a kind that is
  // neither index nor data (an empty record included).
  static uint32_t isFPRecordsIdentical(const _COSAPI_FPRecord* first, const _COSAPI_FPRecord* second);

  // The records of listA with no identical record in listB, deep-copied in
  // order into out (records the caller has initialised). *outCount is the
  // capacity of out on input and the number of all differing records on
  // output; records beyond the capacity are counted, not written, and make
  // the result "BUFFER_TOO_SMALL". A null out asks for the number only.
  // A failed copy ends the call with its code and *outCount unwritten.
  static uint32_t findDiff(const _COSAPI_FPRecord* listA, uint64_t countA, const _COSAPI_FPRecord* listB,
                           uint64_t countB, _COSAPI_FPRecord* out, uint64_t* outCount);
};

#endif  // COSAPI_FRONT_FPAPI_H
