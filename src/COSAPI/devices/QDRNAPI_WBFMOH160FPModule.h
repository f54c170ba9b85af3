/*
 * QDRNAPI_WBFMOH160FPModule: the FIDO-authenticator data of the vendor-class
 * USB modules, match-on-card and match-on-host alike (QDRNAPI_FPModuleBase
 * over FPModuleLink_WBFKey: a fresh ProtocalParam_WBFKey per exchange).
 */
#ifndef COSAPI_DEVICES_QDRNAPI_WBFMOH160FPMODULE_H
#define COSAPI_DEVICES_QDRNAPI_WBFMOH160FPMODULE_H

#include "QDRNAPI_FPModuleBase.h"

class BaseAPIEx_WBFKey;

class QDRNAPI_WBFMOH160FPModule : public QDRNAPI_FPModuleBase {
 public:
  /* The transport is kept, never owned. */
  explicit QDRNAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* transport);
  ~QDRNAPI_WBFMOH160FPModule() override;
};

#endif
