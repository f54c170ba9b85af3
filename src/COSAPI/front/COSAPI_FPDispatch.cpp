// Entry functions of the fingerprint object.
#include "COSAPIDispatch.h"
#include "FPAPI.h"

namespace {

// The fingerprint object's operations; Call gets (FPAPI*, handle).
template <class Call>
uint32_t fp(_COSAPIContext* libraryContext, Call call) {
  // Every entry function below goes through here. Apart from the two that check an output pointer
  // first, none of them looks at its own arguments.
  return COSAPI_Dispatch(libraryContext, &COSInstance::fpAPI, call);
}

}  // namespace

extern "C" {

// message is handed over as given; its fields, and whether it may be null, are the object's
// concern.
uint32_t COSAPI_EnrollFP(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                         const _COSAPI_EnrollFPMessage* message) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->enrollFP(handle, context, message); });
}

// param is forwarded as given, and the plain variant below sends null through this same path.
uint32_t COSAPI_GetEnrollFPStateEx(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* enrolled) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    return api->getEnrollFPState(handle, context, param, enrolled);
  });
}

// Only the null param sets this apart from the Ex form; all other arguments pass straight on.
uint32_t COSAPI_GetEnrollFPState(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 _COSAPI_FPRecord* enrolled) {
  return COSAPI_GetEnrollFPStateEx(libraryContext, context, nullptr, enrolled);
}

// message goes to the object untouched, as in COSAPI_EnrollFP.
uint32_t COSAPI_VerifyFP(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                         const _COSAPI_VerifyFPMessage* message) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->verifyFP(handle, context, message); });
}

// results and resultCount are both passed to the object; how many results fit, and how the count
// is written back, are decided there.
uint32_t COSAPI_GetVerifyFPStateEx(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                   const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                   uint64_t* resultCount) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    return api->getVerifyFPState(handle, context, param, results, resultCount);
  });
}

// Same null-param shortcut as COSAPI_GetEnrollFPState.
uint32_t COSAPI_GetVerifyFPState(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 _COSAPI_VerifyFPResult* results, uint64_t* resultCount) {
  return COSAPI_GetVerifyFPStateEx(libraryContext, context, nullptr, results, resultCount);
}

// records and count are forwarded together, so sizing of the list is settled by the object.
uint32_t COSAPI_GetFPList(_COSAPIContext* libraryContext, const _cosDeviceContext* context, _COSAPI_FPRecord* records,
                          uint64_t* count) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->getFPList(handle, context, records, count); });
}

// Same arguments as COSAPI_GetFPList, but a separate object method, getFPListBios.
uint32_t COSAPI_GetFPList_BIOS(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                               _COSAPI_FPRecord* records, uint64_t* count) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    return api->getFPListBios(handle, context, records, count);
  });
}

// Carries no data; the object's return code is returned unchanged.
uint32_t COSAPI_AbortFP(_COSAPIContext* libraryContext, const _cosDeviceContext* context) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->abortFP(handle, context); });
}

// records and count go over as a pair; nothing here checks that count matches the array.
uint32_t COSAPI_DeleteFP(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                         const _COSAPI_FPRecord* records, uint64_t count) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->deleteFP(handle, context, records, count); });
}

uint32_t COSAPI_CalibrateFP(_COSAPIContext* libraryContext, const _cosDeviceContext* context) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->calibrateFP(handle, context); });
}

// There is no output pointer: whether the two records match is told only by the return code the
// object gives.
uint32_t COSAPI_IsFPRecordsEqual(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 const _COSAPI_FPRecord* first, const _COSAPI_FPRecord* second) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    return api->isFPRecordsEqual(handle, context, first, second);
  });
}

uint32_t COSAPI_EnrollImage(_COSAPIContext* libraryContext, const _cosDeviceContext* context) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->enrollImage(handle, context); });
}

// imageKind is forwarded unchanged, ahead of the buffer and its length pointer.
uint32_t COSAPI_GetSensorImage(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t imageKind,
                               uint8_t* image, uint64_t* length) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    return api->getSensorImage(handle, context, imageKind, image, length);
  });
}

uint32_t COSAPI_GetEnrollFPData(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t* buffer,
                                uint64_t* length) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    return api->getEnrollFPData(handle, context, buffer, length);
  });
}

uint32_t COSAPI_GetEnrollFPModule(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint8_t* buffer,
                                  uint64_t* length) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    return api->getEnrollFPModule(handle, context, buffer, length);
  });
}

// data and length are forwarded without checks.
uint32_t COSAPI_ImportFPData(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* data,
                             uint64_t length) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->importFPData(handle, context, data, length); });
}

uint32_t COSAPI_ImportFPModule(_COSAPIContext* libraryContext, const _cosDeviceContext* context, const uint8_t* data,
                               uint64_t length) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    return api->importFPModule(handle, context, data, length);
  });
}

// name is passed as a plain C string; any limit on its length is the object's rule.
uint32_t COSAPI_WriteFPName(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                            const _COSAPI_FPRecord* record, const char* name) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->writeFPName(handle, context, record, name); });
}

// name and length go to the object as a buffer and a length pointer.
uint32_t COSAPI_ReadFPName(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                           const _COSAPI_FPRecord* record, char* name, uint64_t* length) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    return api->readFPName(handle, context, record, name, length);
  });
}

// param is forwarded as given; the getter below fills the same struct type.
uint32_t COSAPI_SetFPSensorParam(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 const _COSAPI_FPSensorParam* param) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->setFPSensorParam(handle, context, param); });
}

uint32_t COSAPI_GetFPSensorParam(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 _COSAPI_FPSensorParam* param) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) { return api->getFPSensorParam(handle, context, param); });
}

uint32_t COSAPI_GetFPVerifyState(_COSAPIContext* libraryContext, const _cosDeviceContext* context,
                                 const _COSAPI_FPRecord* record, uint8_t* state) {
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    return api->getFPVerifyState(handle, context, record, state);
  });
}

// place is checked before dispatch, so a null place gives ARGUMENTBAD even when the library
// context is also null.
uint32_t COSAPI_GetFPMatchPlace(_COSAPIContext* libraryContext, uint32_t* place) {
  if (place == nullptr) return COS_ERR_ARGUMENTBAD;
  // Neither the handle nor any per-call context is used. The answer comes from the object's own
  // flags, without talking to the device.
  return fp(libraryContext, [&](FPAPI* api, void*) {
    // An object that does not keep fingers answers NOT_SUPPORTED and leaves place unwritten.
    if (!api->keepsFingers()) return COS_ERR_NOT_SUPPORTED;
    *place = api->matchesOnDevice() ? COSAPI_FP_MATCH_ON_DEVICE : COSAPI_FP_MATCH_ON_HOST;
    return COS_OK;
  });
}

uint32_t COSAPI_GetFPStoreState(_COSAPIContext* libraryContext, const _cosDeviceContext* context, uint32_t* state) {
  if (state == nullptr) return COS_ERR_ARGUMENTBAD;
  return fp(libraryContext, [&](FPAPI* api, void* handle) {
    // Same guard as in COSAPI_GetFPMatchPlace, applied before any device call.
    if (!api->keepsFingers()) return COS_ERR_NOT_SUPPORTED;
    // present starts true, so an object that reports success without writing it yields
    // COSAPI_FP_STORE_PRESENT.
    bool present = true;
    const uint32_t rc = api->getFPStoreState(handle, context, &present);
    // state is written only on success; on any error it keeps the caller's value.
    if (rc == COS_OK) *state = present ? COSAPI_FP_STORE_PRESENT : COSAPI_FP_STORE_ABSENT;
    return rc;
  });
}

}  // extern "C"
