/*
 * FPAPI_WBFMOH160FPModule: image and sensor commands of the 160-class
 * match-on-host module on the vendor-class USB link; it behaves exactly as
 * FPAPI_WBFMOHFPModule.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_WBFMOH160FPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_WBFMOH160FPMODULE_H

#include "FPAPI_WBFMOHFPModule.h"

class FPAPI_WBFMOH160FPModule : public FPAPI_WBFMOHFPModule {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* transport);
  ~FPAPI_WBFMOH160FPModule() override;
};

#endif
