/*
 * DevAPI_WBFMOHG3FPModulePure: transport-level device management of the G3 match-on-host module on
 * the vendor-class USB link: mask 0x369818 with the fixed device values 1000
 * and 0; the enrolment count is the second constructor number and the second
 * count the first (no B7); the device data block from FC; the loader hand-over
 * maps the module's reply.
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFMOHG3FPMODULEPURE_H
#define COSAPI_MODULES_DEVAPI_WBFMOHG3FPMODULEPURE_H

#include "DevAPI_WBFFPModuleBase.h"

class DevAPI_WBFMOHG3FPModulePure : public DevAPI_WBFFPModuleBase {
 public:
  DevAPI_WBFMOHG3FPModulePure(BaseAPIEx_WBFKey* transport, uint64_t first, uint64_t second);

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
  DevAPI_WBFMOHG3FPModulePure(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType, uint64_t first, uint64_t second);

  uint64_t m_first;
  uint64_t m_second;
};

#endif
