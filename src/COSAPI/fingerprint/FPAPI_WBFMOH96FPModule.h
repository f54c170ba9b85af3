/*
 * FPAPI_WBFMOH96FPModule: image and sensor commands of the 96-class
 * match-on-host module on the vendor-class USB link; it behaves exactly as
 * FPAPI_WBFMOHFPModule.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_WBFMOH96FPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_WBFMOH96FPMODULE_H

#include "FPAPI_WBFMOHFPModule.h"

class FPAPI_WBFMOH96FPModule : public FPAPI_WBFMOHFPModule {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey* transport);
  ~FPAPI_WBFMOH96FPModule() override;
};

#endif
