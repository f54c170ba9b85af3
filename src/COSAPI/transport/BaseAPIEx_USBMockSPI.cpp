/*
 * Moves bridge commands over USB in two separate steps through the shared framing, a write with
 * sendOutput and a read with sendInput; the combined exchange is refused.
 */
#include "BaseAPIEx_USBMockSPI.h"

#include <new>

#include "CmdProtocal_USBMockSPI.h"
#include "CmdSet.h"
#include "COSCommon.h"

BaseAPIEx_USBMockSPI::BaseAPIEx_USBMockSPI() { m_protocal.reset(new (std::nothrow) CmdProtocal_USBMockSPI); }

uint32_t BaseAPIEx_USBMockSPI::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam*, const ProtocalParam_USBMockSPI* params,
                                          const CmdSet* request) {
  return framedOutput(dev, ctx, crypt, params, request);
}

uint32_t BaseAPIEx_USBMockSPI::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam*, const ProtocalParam_USBMockSPI* params,
                                         CmdSet* reply) {
  // The read allows up to the whole reply buffer rather than a length taken from the set, so the
  // caller need not know the answer's size in advance.
  return framedInput(dev, ctx, crypt, params, reply, CmdSet::kReplyBufferSize);
}

uint32_t BaseAPIEx_USBMockSPI::sendCommand(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                           const CmdControlParam*, const ProtocalParam_USBMockSPI*, const CmdSet*,
                                           CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}
