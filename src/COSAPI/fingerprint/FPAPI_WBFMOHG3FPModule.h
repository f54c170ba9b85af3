/*
 * FPAPI_WBFMOHG3FPModule: the G3 match-on-host fingerprint operations
 * (FPAPI_MOHG3Base) of a module on the vendor-class USB link; each command
 * travels as FPAPI_WBFMOHFPModule sends it.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_WBFMOHG3FPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_WBFMOHG3FPMODULE_H

#include "FPAPI_MOHG3Base.h"

class BaseAPIEx_WBFKey;

class FPAPI_WBFMOHG3FPModule : public FPAPI_MOHG3Base {
 public:
  /* The transport is kept, never owned; the sensor set is copied. */
  FPAPI_WBFMOHG3FPModule(BaseAPIEx_WBFKey* transport, const char* sensorName, unsigned int sensorType,
                         unsigned long enrollCount, unsigned long rawWidth, unsigned long rawHeight,
                         unsigned long width, unsigned long height, unsigned char rotate, unsigned char rescale);
  ~FPAPI_WBFMOHG3FPModule() override;

 protected:
  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;

 private:
  BaseAPIEx_WBFKey* m_transport;
};

#endif
