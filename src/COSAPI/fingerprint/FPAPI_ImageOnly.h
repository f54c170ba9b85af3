/*
 * FPAPI_ImageOnly<Module>: an image-only module on the link of `Module` (a
 * match-on-card link class). Image-only modules keep no templates: of the
 * link class's operations only the sensor calibration, abort and image stay;
 * enrolment, verification, the slot lists, deletion and record comparison
 * answer NOT_SUPPORTED, as the FPAPI defaults do, without touching the
 * device.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_IMAGEONLY_H
#define COSAPI_FINGERPRINT_FPAPI_IMAGEONLY_H

#include <cstdint>

#include "FPAPI.h"

template <class Module>
class FPAPI_ImageOnly : public Module {
 public:
  using Module::Module;
  using FPAPI::verifyFP;

  bool keepsFingers() const override { return false; }

  uint32_t enrollFP(void* handle, const void* context, const _COSAPI_EnrollFPMessage* message) override {
    return FPAPI::enrollFP(handle, context, message);
  }
  uint32_t getEnrollFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_FPRecord* enrolled) override {
    return FPAPI::getEnrollFPState(handle, context, param, enrolled);
  }
  uint32_t verifyFP(void* handle, const void* context, const _COSAPI_VerifyFPMessage* message) override {
    return FPAPI::verifyFP(handle, context, message);
  }
  uint32_t getVerifyFPState(void* handle, const void* context, const _COSAPI_GetFPStatusParam* param,
                            _COSAPI_VerifyFPResult* result, uint64_t* count) override {
    return FPAPI::getVerifyFPState(handle, context, param, result, count);
  }
  uint32_t getFPList(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override {
    return FPAPI::getFPList(handle, context, records, count);
  }
  uint32_t getFPListBios(void* handle, const void* context, _COSAPI_FPRecord* records, uint64_t* count) override {
    return FPAPI::getFPListBios(handle, context, records, count);
  }
  uint32_t deleteFP(void* handle, const void* context, const _COSAPI_FPRecord* records, uint64_t count) override {
    return FPAPI::deleteFP(handle, context, records, count);
  }
  uint32_t isFPRecordsEqual(void* handle, const void* context, const _COSAPI_FPRecord* first,
                            const _COSAPI_FPRecord* second) override {
    return FPAPI::isFPRecordsEqual(handle, context, first, second);
  }
};

#endif
