/*
 * EWalletLoaderCore: the boot loader of the HID e-wallet. Transport BaseAPIEx_HIDKey; device management
 * DevAPI_EWalletLoader; no other objects.
 */
#ifndef COSAPI_FRONT_EWALLETLOADERCORE_H
#define COSAPI_FRONT_EWALLETLOADERCORE_H

#include <cstdint>

#include "CommonCore.h"

class EWalletLoaderCore : public CommonCore {
 public:
  explicit EWalletLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
