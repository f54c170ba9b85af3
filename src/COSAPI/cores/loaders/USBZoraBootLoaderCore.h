/*
 * USBZoraBootLoaderCore: the boot loader of the USB module's sensor. Transport BaseAPIEx_WBFKey; device management
 * DevAPI_USBZoraBootLoader; no other objects.
 */
#ifndef COSAPI_FRONT_USBZORABOOTLOADERCORE_H
#define COSAPI_FRONT_USBZORABOOTLOADERCORE_H

#include <cstdint>

#include "CommonCore.h"

class USBZoraBootLoaderCore : public CommonCore {
 public:
  explicit USBZoraBootLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
