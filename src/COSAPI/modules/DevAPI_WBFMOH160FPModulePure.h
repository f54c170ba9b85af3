/*
 * DevAPI_WBFMOH160FPModulePure: transport-level device management of the 160-class match-on-host
 * module on the vendor-class USB link: as the match-on-host module with the
 * fixed counts 10 and 8.
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFMOH160FPMODULEPURE_H
#define COSAPI_MODULES_DEVAPI_WBFMOH160FPMODULEPURE_H

#include "DevAPI_WBFFPModuleBase.h"

class DevAPI_WBFMOH160FPModulePure : public DevAPI_WBFFPModuleBase {
 public:
  explicit DevAPI_WBFMOH160FPModulePure(BaseAPIEx_WBFKey* transport);

  uint32_t getSupportedDevInfo(uint32_t* mask) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t clearCOS(void* handle, const void* context) override;
  uint32_t toLoader(void* handle, const void* context, uint64_t word1, uint64_t word2, int32_t version) override;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;

 protected:
  /* For the full class: the same with the device type the feature rules get. */
  DevAPI_WBFMOH160FPModulePure(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType);
};

#endif
