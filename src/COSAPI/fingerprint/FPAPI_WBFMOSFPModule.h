/*
 * FPAPI_WBFMOSFPModule: an image-only module on the vendor-class USB link.
 * Calibration (40, 5000 ms context copy), abort (F2, the caller's context)
 * and the sensor images of types 0-2 (43-45, 60000 ms) are those of
 * FPAPI_WBFMOCFPModule; every other operation answers NOT_SUPPORTED without
 * touching the device.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_WBFMOSFPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_WBFMOSFPMODULE_H

#include "FPAPI_ImageOnly.h"
#include "FPAPI_WBFMOCFPModule.h"

class FPAPI_WBFMOSFPModule : public FPAPI_ImageOnly<FPAPI_WBFMOCFPModule> {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey* transport);
  ~FPAPI_WBFMOSFPModule() override;
};

#endif
