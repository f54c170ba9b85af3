/*
 * DevAPI_WBFMOHFPModulePure: transport-level device management of the match-on-host module on the
 * vendor-class USB link: mask 0x169818 with the fixed device values 1000 and
 * 0 and the fixed counts 16 and 15 (no B7), product identifier by A7 only when
 * the feature record allows it, no device data block; the loader hand-over
 * maps the module's reply.
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFMOHFPMODULEPURE_H
#define COSAPI_MODULES_DEVAPI_WBFMOHFPMODULEPURE_H

#include "DevAPI_WBFFPModuleBase.h"

class DevAPI_WBFMOHFPModulePure : public DevAPI_WBFFPModuleBase {
 public:
  explicit DevAPI_WBFMOHFPModulePure(BaseAPIEx_WBFKey* transport);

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
  DevAPI_WBFMOHFPModulePure(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType);
};

#endif
