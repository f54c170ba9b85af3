/*
 * Passes raw bytes over a serial port. Both directions go through the shared framing, and the
 * number of bytes read comes from the reply set itself.
 */
#include "BaseAPIEx_SerialSimple.h"

#include <new>

#include "CmdProtocal_SerialSimple.h"
#include "CmdSet.h"
#include "COSCommon.h"

BaseAPIEx_SerialSimple::BaseAPIEx_SerialSimple() { m_protocal.reset(new (std::nothrow) CmdProtocal_SerialSimple); }

uint32_t BaseAPIEx_SerialSimple::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            const CmdControlParam*, const ProtocalParam_SerialSimple* params,
                                            const CmdSet* request) {
  return framedOutput(dev, ctx, crypt, params, request);
}

uint32_t BaseAPIEx_SerialSimple::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam*, const ProtocalParam_SerialSimple* params,
                                           CmdSet* reply) {
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  // The reply set's length field is the exact byte count asked for, so the caller sets it to the
  // expected reply size before the call.
  return framedInput(dev, ctx, crypt, params, reply, reply->m_length);
}

uint32_t BaseAPIEx_SerialSimple::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                             const CmdControlParam*, const ProtocalParam_SerialSimple* params,
                                             const CmdSet* request, CmdSet* reply) {
  // The control record is dropped here, and a failed write skips the read.
  uint32_t code = sendOutput(dev, ctx, crypt, nullptr, params, request);
  if (code != COS_OK) return code;
  return sendInput(dev, ctx, crypt, nullptr, params, reply);
}
