/*
 * Keeps the USB-to-SPI transport and owns a parser. Every device-management call returns a fixed
 * code without touching either.
 */
#include "DevAPI_USBMockSPI.h"

#include <new>

#include "COSCommon.h"
#include "RecvParser_Simplest.h"

DevAPI_USBMockSPI::DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI* transport)
    : m_transport(transport), m_parser(new (std::nothrow) RecvParser_Simplest) {}

DevAPI_USBMockSPI::~DevAPI_USBMockSPI() { delete m_parser; }

uint32_t DevAPI_USBMockSPI::getSupportedDevInfo(uint32_t*) { return COS_ERR_NOT_SUPPORTED; }

uint32_t DevAPI_USBMockSPI::getDeviceInfo(void*, const void*, uint32_t, _COSAPI_DevInfo*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t DevAPI_USBMockSPI::initdevice(void*, const void*, const uint8_t*, uint64_t) { return COS_OK; }
