/*
 * DevAPI_WBFFPModuleBase: the device-management work shared by the
 * fingerprint modules on the vendor-class USB link (match-on-card,
 * match-on-host and image-only), over the device's BaseAPIEx_WBFKey.
 *
 * The base implements no interface operation itself. Each member class
 * overrides exactly the operations it offers and forwards them to the
 * do* methods here, which run the family's work (FPModuleFamily) over the
 * vendor-class USB link (FPModuleLink_WBFKey); every operation a member does
 * not override keeps the interface's default. What differs between members
 * is data (Profile): the supported mask, whether device values and counts
 * are fixed numbers, the product-identifier rule and how the loader hand-over
 * treats its reply.
 *
 * Ownership: the transport is the device's shared one (never owned, never
 * deleted here); the reply parser and the feature record are owned. The
 * channel state (IV, key, record in force, feature-record reference) lives
 * in the transport and is shared by every API object of the device. No lock
 * is taken here: the transport serialises the exchanges. FPModuleFamily
 * states the exchange, the plain and enciphered commands and the size-query
 * rule.
 */
#ifndef COSAPI_MODULES_DEVAPI_WBFFPMODULEBASE_H
#define COSAPI_MODULES_DEVAPI_WBFFPMODULEBASE_H

#include <cstdint>

#include "COSFeature_FPModule.h"
#include "DevAPI.h"
#include "FPModuleFamily.h"
#include "FPModuleLink_WBFKey.h"

class BaseAPIEx_WBFKey;
class RecvParser_SModule;

class DevAPI_WBFFPModuleBase : public DevAPI {
 public:
  using ProductIdRule = FPModuleFamily::ProductIdRule;
  using Profile = FPModuleFamily::Profile;

  ~DevAPI_WBFFPModuleBase() override;

  /* FD with the loader guard, plain. */
  uint32_t fpModuleToLoader(void* handle, const void* context) { return m_family.fpModuleToLoader(handle, context); }
  /* FE with the erase guard, with the record in force. */
  uint32_t clearUserCOS(void* handle, const void* context) { return m_family.clearUserCOS(handle, context); }

  /* The object's own feature record (owned). */
  COSFeature_FPModule* feature() const { return m_feature; }
  /* The device's shared transport (not owned). */
  BaseAPIEx_WBFKey* transport() const { return m_transport; }
  /* The device type the feature rules get (0 on the transport-level classes). */
  _COSAPI_COSTYPE cosType() const { return m_cosType; }

 protected:
  DevAPI_WBFFPModuleBase(BaseAPIEx_WBFKey* transport, _COSAPI_COSTYPE cosType, const Profile& profile);

  uint32_t doGetSupportedDevInfo(uint32_t* mask) const { return m_family.getSupportedDevInfo(mask); }
  uint32_t doGetDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) {
    return m_family.getDeviceInfo(handle, context, mask, info);
  }
  uint32_t doFormatDevice(void* handle, const void* context) { return m_family.formatDevice(handle, context); }
  uint32_t doSignWithSM2(void* handle, const void* context, const uint8_t* data, uint64_t length, uint8_t* signature,
                         uint64_t* signatureLength) {
    return m_family.signWithSM2(handle, context, data, length, signature, signatureLength);
  }
  /* The family's initdevice: device information (mask 0x18), feature rules,
   * feature-record reference, B1 and the IV. */
  uint32_t doInitdevice(void* handle, const void* context, const uint8_t* deviceName, uint64_t nameLength) {
    return m_family.initdevice(handle, context, deviceName, nameLength);
  }
  uint32_t doSetCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t length) {
    return m_family.setCommCryptKey(handle, context, key, length);
  }
  uint32_t doImportCommCryptKey(void* handle, const void* context, const uint8_t* key, uint64_t length) {
    return m_family.importCommCryptKey(handle, context, key, length);
  }
  uint32_t doToLoader(void* handle, const void* context, int32_t version) {
    return m_family.toLoader(handle, context, version);
  }
  /* nullArgs: the code for a null command or reply length (BASEAPI_INVALID on
   * most members, ARGUMENTBAD on the image-only one). */
  uint32_t doSendCommand(void* handle, const void* context, const uint8_t* frame, uint64_t length, uint8_t* reply,
                         uint64_t* replyLength, uint32_t nullArgs) {
    return m_family.sendCommand(handle, context, frame, length, reply, replyLength, nullArgs);
  }
  uint32_t doSendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                           uint64_t length, uint8_t* reply, uint64_t* replyLength) {
    return m_family.sendCommandEx(handle, context, kind, command, length, reply, replyLength);
  }
  uint32_t doSetUSBSelectiveSuspend(void* handle, const void* context, uint64_t setting) {
    return m_family.setUSBSelectiveSuspend(handle, context, setting);
  }

  BaseAPIEx_WBFKey* m_transport;
  RecvParser_SModule* m_parser;
  COSFeature_FPModule* m_feature;
  _COSAPI_COSTYPE m_cosType;

 private:
  FPModuleLink_WBFKey m_link;
  FPModuleFamily m_family;
};

#endif
