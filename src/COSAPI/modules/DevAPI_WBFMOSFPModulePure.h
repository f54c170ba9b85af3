/*
 * DevAPI_WBFMOSFPModulePure: device management of the image-only module on the vendor-class USB
 * link, with the device type: mask 0x169818 with the fixed device values 1000
 * and 0 and the fixed counts 6 and 6 (no B7), no device data block; format,
 * module signature, the SM2-wrapped session key, the plain key import, erase,
 * loader hand-over (reply mapped) and pass-through. initdevice is the
 * interface default (0, nothing sent). A null frame or reply length given to
 * sendCommand is ARGUMENTBAD.
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFMOSFPMODULEPURE_H
#define COSAPI_MODULES_DEVAPI_WBFMOSFPMODULEPURE_H

#include "DevAPI_WBFFPModuleBase.h"

class DevAPI_WBFMOSFPModulePure : public DevAPI_WBFFPModuleBase {
 public:
  DevAPI_WBFMOSFPModulePure(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType);

  uint32_t getSupportedDevInfo(uint32_t* mask) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t formatDevice(void* handle, const void* context, uint8_t mode, const uint8_t* data, uint64_t length) override;
  uint32_t signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                       uint64_t* signatureLength) override;
  uint32_t uninitdevice(void* handle, const void* context) override;
  uint32_t clearCOS(void* handle, const void* context) override;
  uint32_t toLoader(void* handle, const void* context, uint64_t word1, uint64_t word2, int32_t version) override;
  uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
  uint32_t importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
  uint32_t sendCommand(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                       uint8_t* reply, uint64_t* replyLength) override;
  uint32_t sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                         uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) override;
};

#endif
