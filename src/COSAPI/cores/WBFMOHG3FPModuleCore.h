/*
 * WBFMOHG3FPModuleCore: objects of the G3 match-on-host module on the vendor-class USB link.
 *
 * As WBFMOHG3FPModulePureCore (transport, sensor set, test object, empty
 * fingerprint object FPAPI_WBFMOHG3FPModule, empty FIDO-data slot), except that device management is
 * DevAPI_WBFMOHG3FPModule (the device type, touches, touches).
 */
#ifndef COSAPI_FRONT_WBFMOHG3FPMODULECORE_H
#define COSAPI_FRONT_WBFMOHG3FPMODULECORE_H

#include "WBFMOHG3FPModulePureCore.h"

class WBFMOHG3FPModuleCore : public WBFMOHG3FPModulePureCore {
 public:
  using WBFMOHG3FPModulePureCore::WBFMOHG3FPModulePureCore;

  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
