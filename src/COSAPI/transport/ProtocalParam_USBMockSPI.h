/*
 * ProtocalParam_USBMockSPI: frame parameter record of the USB-to-SPI bridge link. It has no fields the
 * link reads; callers pass one built on the stack.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_USBMOCKSPI_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_USBMOCKSPI_H

#include "ProtocalParam.h"

class ProtocalParam_USBMockSPI : public ProtocalParam {
 public:
  ProtocalParam_USBMockSPI() = default;
  ~ProtocalParam_USBMockSPI() override = default;
};

#endif
