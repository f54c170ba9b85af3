/*
 * FPAPI_SerialBIOSFPModule: an image-only module on the serial link
 * (FPAPI_SerialImageModule). Calibration (40) runs on the caller's context.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SERIALBIOSFPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_SERIALBIOSFPMODULE_H

#include "FPAPI_SerialImageModule.h"

class FPAPI_SerialBIOSFPModule : public FPAPI_SerialImageModule {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_SerialBIOSFPModule(BaseAPIEx_SerialFPModule* transport);
  ~FPAPI_SerialBIOSFPModule() override;
};

#endif
