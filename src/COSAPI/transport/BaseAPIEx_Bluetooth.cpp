/*
 * Bluetooth transport methods: the constructor installs CmdProtocal_Bluetooth as the framing, and
 * the one-way sends always answer NOT_SUPPORTED. sendCommand drops the control record and hands
 * everything else to the base class's framedExchange.
 */
#include "BaseAPIEx_Bluetooth.h"

#include <new>

#include "COSCommon.h"
#include "CmdProtocal_Bluetooth.h"
#include "CmdSet.h"

// With nothrow, a failed allocation leaves the framing pointer null instead of throwing.
BaseAPIEx_Bluetooth::BaseAPIEx_Bluetooth() { m_protocal.reset(new (std::nothrow) CmdProtocal_Bluetooth); }

// Every argument is ignored.
uint32_t BaseAPIEx_Bluetooth::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                         const CmdControlParam*, const ProtocalParam_Bluetooth*, const CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t BaseAPIEx_Bluetooth::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                        const CmdControlParam*, const ProtocalParam_Bluetooth*, CmdSet*) {
  return COS_ERR_NOT_SUPPORTED;
}

// The control record is not forwarded, so it has no effect on the exchange.
uint32_t BaseAPIEx_Bluetooth::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        const CmdControlParam*, const ProtocalParam_Bluetooth* params, const CmdSet* request,
                                        CmdSet* reply) {
  return framedExchange(dev, ctx, crypt, params, request, reply);
}
