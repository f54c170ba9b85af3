/*
 * The Cores of the HID keys whose only object is their device management:
 *   HIDKeyboardCore   BaseAPIEx_HIDKey made with the byte 0 (no trailing
 *                     report is read), DevAPI_HIDKey;
 *   HIDLegacyKeyCore  BaseAPIEx_HIDKey, DevAPI_HIDLegacyKey;
 *   HIDEWalletCore    BaseAPIEx_HIDEWallet, DevAPI_HIDEWallet.
 */
#ifndef COSAPI_FRONT_HIDKEYCORES_H
#define COSAPI_FRONT_HIDKEYCORES_H

#include "CommonCore.h"

class HIDKeyboardCore : public CommonCore {
 public:
  explicit HIDKeyboardCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

class HIDLegacyKeyCore : public CommonCore {
 public:
  explicit HIDLegacyKeyCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

class HIDEWalletCore : public CommonCore {
 public:
  explicit HIDEWalletCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}
  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
