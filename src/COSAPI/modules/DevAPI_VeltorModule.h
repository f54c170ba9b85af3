/*
 * DevAPI_VeltorModule: device management of the mass-storage fingerprint
 * module (match on the module), over BaseAPIEx_VeltorModule. Module commands
 * and reply mapping are those of the fingerprint-module family: one
 * "CMDSET_SMODULE" request and reply per command, every read asking for the
 * link's default length, the reply's return byte mapped with
 * RecvParser_SModule.
 *
 *   getSupportedDevInfo  0x161818: serial number 0x8, version 0x10, device
 *                        values 0x800 / 0x1000 (A1), counts 0x20000 /
 *                        0x100000 (B7), product identifier 0x40000 (A7 when
 *                        the feature record allows it, else its customer code);
 *                        any other bit: NOT_SUPPORTED before any command
 *   formatDevice         B2 (mode and data ignored), record in force
 *   signWithSM2          B4 with the data, record in force; size-query rule
 *   initdevice           device information 0x18, feature rules, the
 *                        transport's feature reference, B1 (plain): SM4-CBC and
 *                        the channel IV
 *   toLoader             version word 1 only (else ARGUMENTBAD): FD with the
 *                        loader guard written in plain, no read; the write's
 *                        result
 *   setCommCryptKey      null or empty key: plain again. Otherwise the key is
 *                        always sent wrapped with SM2 (B5, plain) whatever the
 *                        feature flags say, and installed on success
 *   importCommCryptKey   B0 with the key, plain; the channel is untouched
 *   sendCommand          inherited pass-through
 * There is no clearCOS and no sendCommandEx on this device.
 *
 * Codes: no transport BASEAPI_INVALID, no reply parser RECVPARSER_INVALID;
 * short or oversized replies RECEIVE_DATA_INVALID; a key longer than the
 * record holds, or shorter than the 16 bytes SM4 uses, ARGUMENTBAD; the
 * link's and the module's codes unchanged. The reply parser and the feature
 * record are owned; the transport is not.
 */
#ifndef COSAPI_MODULES_DEVAPI_VELTORMODULE_H
#define COSAPI_MODULES_DEVAPI_VELTORMODULE_H

#include <cstdint>

#include "COSCommon.h"
#include "DevAPI_VeltorModulePure.h"

class CmdSet_SModule;
class COSFeature_FPModule;
class RecvParser_SModule;

class DevAPI_VeltorModule : public DevAPI_VeltorModulePure {
 public:
  static constexpr uint32_t kSupportedMask = 0x161818;

  DevAPI_VeltorModule(BaseAPIEx_VeltorModule* transport, _COSAPI_COSTYPE cosType);
  ~DevAPI_VeltorModule() override;

  uint32_t getSupportedDevInfo(uint32_t* mask) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t formatDevice(void* handle, const void* context, uint8_t mode, const uint8_t* data,
                        uint64_t length) override;
  uint32_t signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                       uint64_t* signatureLength) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* deviceName, uint64_t nameLength) override;
  uint32_t uninitdevice(void* handle, const void* context) override;
  uint32_t toLoader(void* handle, const void* context, uint64_t word1, uint64_t word2, int32_t version) override;
  uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t length) override;
  uint32_t importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t length) override;

  /* FD with the loader guard, written in plain without a read request. */
  uint32_t fpModuleToLoader(void* handle, const void* context);

  COSFeature_FPModule* feature() const { return m_feature; }

 private:
  /* One module exchange; `inForce`: with the record in force, else plain. */
  uint32_t exchange(void* handle, const void* context, uint8_t command, const uint8_t* data, uint64_t length,
                    bool inForce, CmdSet_SModule& reply);

  RecvParser_SModule* m_parser;
  COSFeature_FPModule* m_feature;
  _COSAPI_COSTYPE m_cosType;
};

#endif
