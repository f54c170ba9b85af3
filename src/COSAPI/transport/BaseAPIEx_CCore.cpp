#include "BaseAPIEx_CCore.h"

#include <new>

#include "CmdProtocal_CCore.h"
#include "CmdSet.h"

BaseAPIEx_CCore::BaseAPIEx_CCore() { m_protocal.reset(new (std::nothrow) CmdProtocal_CCore); }

uint32_t BaseAPIEx_CCore::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                   const CmdControlParam*, const ProtocalParam_CCore* params, const CmdSet* request) {
  return framedOutput(dev, ctx, crypt, params, request);
}

uint32_t BaseAPIEx_CCore::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                  const CmdControlParam*, const ProtocalParam_CCore* params, CmdSet* reply) {
  return framedInput(dev, ctx, crypt, params, reply, CmdSet::kReplyBufferSize);
}

uint32_t BaseAPIEx_CCore::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                    const CmdControlParam*, const ProtocalParam_CCore* params, const CmdSet* request,
                                    CmdSet* reply) {
  return framedExchange(dev, ctx, crypt, params, request, reply);
}
