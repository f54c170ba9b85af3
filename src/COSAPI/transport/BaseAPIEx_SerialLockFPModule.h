/*
 * BaseAPIEx_SerialLockFPModule: the serial lock-module link. Lock packets
 * (CmdProtocal_SerialLockFPModule) over a serial port of the serial
 * transport.
 *
 * Reading a packet (sendInput): 2 bytes that must be EF 01 (else
 * RECEIVE_DATA_INVALID at once, the rest of the packet left unread; there is
 * no hunt), 7 header bytes, then L bytes of payload and checksum. A length
 * field of 0 cannot be read (ARGUMENTBAD from the transport). Time-outs are
 * DEV_TIMEOUT.
 *
 * sendCommand: sendOutput, 5 ms pause, sendInput, and after a good read
 * another 5 ms. Nothing is retried. The session key record exists for the
 * family's sake; the framing never reads it. No lock of its own.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_SERIALLOCKFPMODULE_H
#define COSAPI_TRANSPORT_BASEAPIEX_SERIALLOCKFPMODULE_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptSession.h"
#include "ProtocalParam_SerialLockFPModule.h"

class CmdSet;

class BaseAPIEx_SerialLockFPModule : public BaseAPIEx {
 public:
  static constexpr int32_t kPauseMs = 5;

  BaseAPIEx_SerialLockFPModule();
  ~BaseAPIEx_SerialLockFPModule() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_SerialLockFPModule* params,
                      const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_SerialLockFPModule* params, CmdSet* reply);
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_SerialLockFPModule* params,
                       const CmdSet* request, CmdSet* reply);

  CmdCryptSession& crypt() { return m_crypt; }
  const CmdCryptParam* cryptInForce() const { return m_crypt.inForce(); }

 private:
  CmdCryptSession m_crypt;
};

#endif
