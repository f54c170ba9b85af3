/*
 * Creates the USB-to-SPI bridge's objects: a new BaseAPIEx_USBMockSPI transport, a
 * DevAPI_USBMockSPI and an SPIAPI_WBFFPModule, the last two made by makeAPI for that transport
 * type.
 */
#include "USBMockSPICore.h"

#include <new>

#include "BaseAPIEx_USBMockSPI.h"
#include "SPIAPI_WBFFPModule.h"
#include "DevAPI_USBMockSPI.h"

uint32_t USBMockSPICore::getUserBaseAPI(BaseAPIEx** transportOut) {
  if (!transportOut) return COS_ERR_ARGUMENTBAD;
  auto* t = new (std::nothrow) BaseAPIEx_USBMockSPI;
  if (!t) return COS_ERR_HOST_MEMORY;
  *transportOut = t;
  return COS_OK;
}

uint32_t USBMockSPICore::getDevAPI(DevAPI** out) {
  return makeAPI<BaseAPIEx_USBMockSPI>(out, [](BaseAPIEx_USBMockSPI* t) -> DevAPI* { return new (std::nothrow) DevAPI_USBMockSPI(t); });
}

uint32_t USBMockSPICore::getSPIAPI(SPIAPI** out) {
  // SPIAPI_WBFFPModule is constructed here from a BaseAPIEx_USBMockSPI pointer, which is the
  // bridge's own transport class.
  return makeAPI<BaseAPIEx_USBMockSPI>(out, [](BaseAPIEx_USBMockSPI* t) -> SPIAPI* { return new (std::nothrow) SPIAPI_WBFFPModule(t); });
}
