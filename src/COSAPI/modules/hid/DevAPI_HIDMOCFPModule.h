/*
 * DevAPI_HIDMOCFPModule: device management of the match-on-card module on the
 * HID key link. It runs the family's work of the module command set
 * (FPModuleFamily) over the device's BaseAPIEx_HIDKey (FPModuleLink_HIDKey:
 * module report parameters on every exchange), with these differences from
 * the vendor-class USB member:
 *
 *   getSupportedDevInfo  0x169818: no device data block (FC is never sent)
 *   initdevice           lock, device information (0x18), feature rules and
 *                        the transport's feature-record reference, then a
 *                        pause of kIvPauseMs before B1 and the channel IV
 *   fpModuleToLoader     the FD reply's return byte is mapped; a failed
 *                        exchange (COMMUNICATE_FAIL included) is returned
 *   setUSBSelectiveSuspend  the interface default (NOT_SUPPORTED)
 *
 * getDeviceInfo, formatDevice, signWithSM2, setCommCryptKey,
 * importCommCryptKey, clearCOS (erase with the record in force) and toLoader
 * (version word 1 only) behave as on the family's other members; uninitdevice
 * is the interface default; the pass-through (sendCommand, sendCommandEx) is
 * the transport-level class's.
 *
 * Ownership: the reply parser and the feature record are owned and deleted
 * before the transport-level part; the transport is the device's, shared with
 * its other API objects, never owned.
 */
#ifndef COSAPI_MODULES_DEVAPI_HIDMOCFPMODULE_H
#define COSAPI_MODULES_DEVAPI_HIDMOCFPMODULE_H

#include "COSFeature_FPModule.h"
#include "DevAPI_HIDMOCFPModulePure.h"
#include "FPModuleFamily.h"
#include "FPModuleLink_HIDKey.h"

class RecvParser_SModule;

class DevAPI_HIDMOCFPModule : public DevAPI_HIDMOCFPModulePure {
 public:
  static constexpr uint32_t kSupportedMask = 0x169818;
  /* Milliseconds between the feature step of initdevice and B1. */
  static constexpr uint32_t kIvPauseMs = 10;

  DevAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* transport, _COSAPI_COSTYPE cosType);
  ~DevAPI_HIDMOCFPModule() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t formatDevice(void* handle, const void* context, uint8_t mode, const uint8_t* data, uint64_t length) override;
  uint32_t signWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                       uint64_t* signatureLength) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;
  uint32_t uninitdevice(void* handle, const void* context) override;
  uint32_t clearCOS(void* handle, const void* context) override;
  uint32_t toLoader(void* handle, const void* context, uint64_t word1, uint64_t word2, int32_t version) override;
  uint32_t setCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;
  uint32_t importCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) override;

  /* The operations behind toLoader and clearCOS. */
  uint32_t fpModuleToLoader(void* handle, const void* context);
  uint32_t clearUserCOS(void* handle, const void* context);

  /* The object's own feature record (owned). */
  COSFeature_FPModule* feature() const { return m_feature; }
  _COSAPI_COSTYPE cosType() const { return m_cosType; }
  BaseAPIEx_HIDKey* transport() const { return m_transport; }

 private:
  RecvParser_SModule* m_parser;
  COSFeature_FPModule* m_feature;
  _COSAPI_COSTYPE m_cosType;
  FPModuleLink_HIDKey m_link;
  FPModuleFamily m_family;
};

#endif
