/*
 * DevAPI_WBFMOH160FPModule: device management of the 160-class match-on-host module on the
 * vendor-class USB link: the Pure operations plus module signature,
 * initdevice, the SM2-wrapped session key and the plain key import.
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFMOH160FPMODULE_H
#define COSAPI_MODULES_DEVAPI_WBFMOH160FPMODULE_H

#include "DevAPI_WBFMOH160FPModulePure.h"

class DevAPI_WBFMOH160FPModule : public DevAPI_WBFMOH160FPModulePure {
 public:
  DevAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType);

  uint32_t signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                       uint64_t* signatureLength) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t uninitdevice(void* handle, const void* context) override;
  uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
  uint32_t importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
};

#endif
