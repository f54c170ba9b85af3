/*
 * DevAPI_USBMockSPI: device management of the USB-to-SPI sensor bridge, which
 * has none: getSupportedDevInfo and getDeviceInfo answer NOT_SUPPORTED (so
 * every device-information request through the entry layer fails as
 * unsupported), initdevice answers 0 and does nothing. The SPI operations are
 * the bridge's SPI object.
 *
 * The transport is the device's shared one (not owned); the reply parser is
 * owned.
 */
#ifndef COSAPI_DEVICES_DEVAPI_USBMOCKSPI_H
#define COSAPI_DEVICES_DEVAPI_USBMOCKSPI_H

#include <cstdint>

#include "DevAPI.h"

class BaseAPIEx_USBMockSPI;
class RecvParser_Simplest;

class DevAPI_USBMockSPI : public DevAPI {
 public:
  explicit DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI* transport);
  ~DevAPI_USBMockSPI() override;

  uint32_t getSupportedDevInfo(uint32_t* maskOut) override;
  uint32_t getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) override;
  uint32_t initdevice(void* handle, const void* context, const uint8_t* devName, uint64_t nameLength) override;

  BaseAPIEx_USBMockSPI* transport() const { return m_transport; }

 private:
  BaseAPIEx_USBMockSPI* m_transport;
  RecvParser_Simplest* m_parser;
};

#endif
