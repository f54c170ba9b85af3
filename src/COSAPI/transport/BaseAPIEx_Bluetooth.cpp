#include "BaseAPIEx_Bluetooth.h"

#include <new>

#include "CmdProtocal_Bluetooth.h"
#include "CmdSet.h"

BaseAPIEx_Bluetooth::BaseAPIEx_Bluetooth() { m_protocal.reset(new (std::nothrow) CmdProtocal_Bluetooth); }

uint32_t BaseAPIEx_Bluetooth::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam*, const ProtocalParam_Bluetooth* params, const CmdSet* request) {
  return framedOutput(dev, ctx, crypt, params, request);
}

uint32_t BaseAPIEx_Bluetooth::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam*, const ProtocalParam_Bluetooth* params, CmdSet* reply) {
  return framedInput(dev, ctx, crypt, params, reply, CmdSet::kReplyBufferSize);
}

uint32_t BaseAPIEx_Bluetooth::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        const CmdControlParam*, const ProtocalParam_Bluetooth* params, const CmdSet* request,
                                        CmdSet* reply) {
  return framedExchange(dev, ctx, crypt, params, request, reply);
}
