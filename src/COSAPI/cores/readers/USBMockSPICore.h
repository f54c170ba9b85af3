/*
 * USBMockSPICore: the USB-to-SPI sensor bridge. Transport BaseAPIEx_USBMockSPI; DevAPI
 * DevAPI_USBMockSPI; SPIAPI SPIAPI_WBFFPModule.
 */
#ifndef COSAPI_FRONT_USBMOCKSPICORE_H
#define COSAPI_FRONT_USBMOCKSPICORE_H

#include <cstdint>

#include "CommonCore.h"

class USBMockSPICore : public CommonCore {
 public:
  explicit USBMockSPICore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getSPIAPI(SPIAPI** out) override;
};

#endif
