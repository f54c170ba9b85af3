/*
 * TF-card secure element transport: the constructor installs CmdProtocal_CCore, the one-way sends
 * answer NOT_SUPPORTED, and sendCommand passes the exchange to the base class's framedExchange.
 */
#include "BaseAPIEx_CCore.h"

#include <new>

#include "CmdProtocal_CCore.h"
#include "CmdSet.h"
#include "COSCommon.h"

// A nothrow allocation failure leaves the framing null instead of throwing.
BaseAPIEx_CCore::BaseAPIEx_CCore() { m_protocal.reset(new (std::nothrow) CmdProtocal_CCore); }

// Always NOT_SUPPORTED, whatever the arguments.
uint32_t BaseAPIEx_CCore::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                     const ProtocalParam_CCore*, const CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_CCore::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                    const ProtocalParam_CCore*, CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

// The control record is dropped; the device, context, key record, params and sets go to
// framedExchange.
uint32_t BaseAPIEx_CCore::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                    const CmdControlParam*, const ProtocalParam_CCore* params, const CmdSet* request,
                                    CmdSet* reply) {
  return framedExchange(dev, ctx, crypt, params, request, reply);
}
