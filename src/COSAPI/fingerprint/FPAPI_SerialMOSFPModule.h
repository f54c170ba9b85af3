/*
 * FPAPI_SerialMOSFPModule: an image-only module on the serial link
 * (FPAPI_SerialImageModule). Calibration (40) runs on a copy of the caller's
 * context with a 5000 ms time-out.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SERIALMOSFPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_SERIALMOSFPMODULE_H

#include "FPAPI_SerialImageModule.h"

class FPAPI_SerialMOSFPModule : public FPAPI_SerialImageModule {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_SerialMOSFPModule(BaseAPIEx_SerialFPModule* transport);
  ~FPAPI_SerialMOSFPModule() override;
};

#endif
