/*
 * DevAPI_SerialMOHG3FPModule: device management of the serial G3
 * match-on-host modules: the Pure operations plus the module signature,
 * initdevice, the SM2-wrapped session key and the plain key import, with the
 * rules of the serial 80 module (DevAPI_SerialMOH80FPModule).
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALMOHG3FPMODULE_H
#define COSAPI_MODULES_DEVAPI_SERIALMOHG3FPMODULE_H

#include "DevAPI_SerialMOHG3FPModulePure.h"

class DevAPI_SerialMOHG3FPModule : public DevAPI_SerialMOHG3FPModulePure {
 public:
  DevAPI_SerialMOHG3FPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType, uint64_t first,
                             uint64_t second);

  uint32_t signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                       uint64_t* signatureLength) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
  uint32_t importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
};

#endif
