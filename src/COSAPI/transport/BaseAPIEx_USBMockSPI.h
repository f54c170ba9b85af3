/*
 * BaseAPIEx_USBMockSPI: transport of the USB-to-SPI sensor bridge. A bridge
 * command is written with sendOutput and its answer read with sendInput; there
 * is no combined exchange, no session key, no polling and no retry.
 *
 * sendOutput: wraps the request (at most CmdSet::kReplyBufferSize bytes) and
 * writes it with context mode 1. sendInput: one read with context mode 2 of up
 * to CmdSet::kReplyBufferSize bytes, unwrapped into the reply set (status
 * byte and data). A missing framing object or set gives ARGUMENTBAD;
 * transport failures come back as library codes. The parameter, session key
 * and control records are accepted and not read. No lock of the link's own:
 * callers use one bridge from one thread at a time.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_USBMOCKSPI_H
#define COSAPI_TRANSPORT_BASEAPIEX_USBMOCKSPI_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "ProtocalParam_USBMockSPI.h"

class CmdSet;

class BaseAPIEx_USBMockSPI : public BaseAPIEx {
 public:
  BaseAPIEx_USBMockSPI();
  ~BaseAPIEx_USBMockSPI() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_USBMockSPI* params, const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_USBMockSPI* params, CmdSet* reply);
  /* Not carried by this link: NOT_SUPPORTED whatever it is given. */
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_USBMockSPI* params, const CmdSet* request,
                       CmdSet* reply);
};

#endif
