/*
 * BaseAPIEx_CCore: transport of the TF-card secure element.
 *
 * sendCommand wraps the request into at most CmdSet::kReplyBufferSize bytes,
 * makes one write-then-read exchange into a reply buffer of the same size and
 * unwraps the answer into the reply set. sendOutput and sendInput are not
 * carried: NOT_SUPPORTED. A missing framing object or set gives ARGUMENTBAD;
 * transport failures come back as library codes. The session key record
 * given is handed to the framing, which does not read it; the control record
 * is not read. No lock of the link's own.
 *
 * The link keeps a session key record of its own and a pointer to the record
 * in force, which nothing sets (cryptInForce() is null).
 */
#ifndef COSAPI_TRANSPORT_BASEAPIEX_CCORE_H
#define COSAPI_TRANSPORT_BASEAPIEX_CCORE_H

#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "ProtocalParam_CCore.h"

class CmdSet;

class BaseAPIEx_CCore : public BaseAPIEx {
 public:
  BaseAPIEx_CCore();
  ~BaseAPIEx_CCore() override = default;

  uint32_t sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, const ProtocalParam_CCore* params, const CmdSet* request);
  uint32_t sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, const ProtocalParam_CCore* params, CmdSet* reply);
  uint32_t sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                       const CmdControlParam* control, const ProtocalParam_CCore* params, const CmdSet* request,
                       CmdSet* reply);

  const CmdCryptParam* cryptInForce() const { return m_cryptInForce; }

 private:
  const CmdCryptParam* m_cryptInForce = nullptr;
  CmdCryptParam m_cryptParam;
};

#endif
