/*
 * BaseAPIEx_SerialSimple: the raw serial link. The request bytes go out as
 * they are and a fixed number of bytes comes back.
 *
 * sendOutput: wraps the request (at most CmdSet::kReplyBufferSize bytes) and
 * writes it with context mode 1.
 * sendInput: one read with context mode 2 asking for exactly the reply set's
 * length field (its reply capacity; at most CmdSet::kReplyBufferSize bytes);
 * the serial transport fails with a time-out when fewer arrive in time. The
 * bytes received become the reply data.
 * sendCommand: sendOutput (without the control record), then on success
 * sendInput; no pause, no retry.
 * A missing framing object or set gives ARGUMENTBAD; transport failures come
 * back as library codes (a serial time-out as DEV_TIMEOUT). The link never
 * enciphers and holds no lock of its own: the serial transport locks each
 * write and each read, so callers use one port from one thread at a time.
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_SERIALSIMPLE_H
#define COSAPI_TRANSPORT_BASEAPIEX_SERIALSIMPLE_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "ProtocalParam_SerialSimple.h"

class CmdSet;

class BaseAPIEx_SerialSimple : public BaseAPIEx {
 public:
  BaseAPIEx_SerialSimple();
  ~BaseAPIEx_SerialSimple() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_SerialSimple* params, const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_SerialSimple* params, CmdSet* reply);
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_SerialSimple* params,
                       const CmdSet* request, CmdSet* reply);

  /* A session key record of the link's own and the record in force (null);
   * nothing on this link uses them. */
  CmdCryptParam m_cryptParam;
  const CmdCryptParam* m_cryptInForce = nullptr;
};

#endif
