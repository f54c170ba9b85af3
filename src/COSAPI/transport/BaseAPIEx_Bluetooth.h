/*
 * BaseAPIEx_Bluetooth: transport of the Bluetooth keyboard e-wallet and the
 * Bluetooth printer. The Bluetooth transport layer answers every operation as
 * not supported on this platform, so no device of these types connects.
 *
 * sendCommand wraps the request into at most CmdSet::kReplyBufferSize bytes,
 * makes one write-then-read exchange into a reply buffer of the same size and
 * unwraps the answer into the reply set. sendOutput and sendInput answer
 * NOT_SUPPORTED: the link has no one-way exchange. A missing framing object
 * or set gives ARGUMENTBAD; transport failures come back as library codes.
 * The session key record given is handed to the framing; the control record
 * is not read. No lock of the link's own.
 *
 * The transport keeps its own session key record; nothing keys it, so the
 * record in force (cryptInForce) stays null and the link plaintext.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_BLUETOOTH_H
#define COSAPI_TRANSPORT_BASEAPIEX_BLUETOOTH_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdCryptSession.h"
#include "ProtocalParam_Bluetooth.h"

class CmdSet;

class BaseAPIEx_Bluetooth : public BaseAPIEx {
 public:
  BaseAPIEx_Bluetooth();
  ~BaseAPIEx_Bluetooth() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_Bluetooth* params, const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_Bluetooth* params, CmdSet* reply);
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_Bluetooth* params, const CmdSet* request,
                       CmdSet* reply);

  CmdCryptSession& cryptSession() { return m_crypt; }
  const CmdCryptParam* cryptInForce() const { return m_crypt.inForce(); }

 private:
  CmdCryptSession m_crypt;
};

#endif
