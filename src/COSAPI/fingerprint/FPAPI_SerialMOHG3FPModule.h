/*
 * FPAPI_SerialMOHG3FPModule: the G3 match-on-host fingerprint operations
 * (FPAPI_MOHG3Base) of a module on a serial port; each command travels as
 * FPAPI_SerialMOHFPModule sends it (one attempt, no repeats).
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SERIALMOHG3FPMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_SERIALMOHG3FPMODULE_H

#include "FPAPI_MOHG3Base.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialMOHG3FPModule : public FPAPI_MOHG3Base {
 public:
  /* The transport is kept, never owned; the sensor set is copied. */
  FPAPI_SerialMOHG3FPModule(BaseAPIEx_SerialFPModule* transport, const char* sensorName, unsigned int sensorType,
                            unsigned long enrollCount, unsigned long rawWidth, unsigned long rawHeight,
                            unsigned long width, unsigned long height, unsigned char rotate, unsigned char rescale);
  ~FPAPI_SerialMOHG3FPModule() override;

 protected:
  FPAPI_SerialMOHG3FPModule(BaseAPIEx_SerialFPModule* transport, const MOHSensorSetup& setup);

  uint32_t sendModuleCommand(void* handle, const _cosDeviceContext* context, const CmdSet_SModule& request,
                             CmdSet_SModule& reply) override;

 private:
  BaseAPIEx_SerialFPModule* m_transport;
};

#endif
