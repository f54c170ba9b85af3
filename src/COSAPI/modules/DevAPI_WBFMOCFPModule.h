/*
 * DevAPI_WBFMOCFPModule: device management of the match-on-card module on the vendor-class
 * USB link: the Pure operations plus format, module signature, initdevice
 * (device information, feature rules, channel IV), the SM2-wrapped session
 * key and the plain key import.
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFMOCFPMODULE_H
#define COSAPI_MODULES_DEVAPI_WBFMOCFPMODULE_H

#include "DevAPI_WBFMOCFPModulePure.h"

class DevAPI_WBFMOCFPModule : public DevAPI_WBFMOCFPModulePure {
 public:
  DevAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType);

  uint32_t formatDevice(void* handle, const void* context, uint8_t mode, const uint8_t* data, uint64_t length) override;
  uint32_t signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                       uint64_t* signatureLength) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t uninitdevice(void* handle, const void* context) override;
  uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
  uint32_t importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
};

#endif
