/*
 * DevAPI_SerialMOH80FPModule: device management of the serial 80
 * match-on-host module: the Pure operations plus the module signature (B4),
 * initdevice (no calibration; B1 through the generic exchange), the
 * SM2-wrapped session key (B5, only on modules whose feature record has
 * m_secure_channel; otherwise the channel stays plain) and the plain key
 * import (B0). All with the caller's context, one attempt each.
 */
#ifndef COSAPI_MODULES_DEVAPI_SERIALMOH80FPMODULE_H
#define COSAPI_MODULES_DEVAPI_SERIALMOH80FPMODULE_H

#include "DevAPI_SerialMOH80FPModulePure.h"

class DevAPI_SerialMOH80FPModule : public DevAPI_SerialMOH80FPModulePure {
 public:
  DevAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule* transport, _COSAPI_COSTYPE cosType);

  uint32_t signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                       uint64_t* signatureLength) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
  uint32_t importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
};

#endif
