/*
 * Sends the module commands that FPAPI_MOHImageBase issues over a kept BaseAPIEx_WBFKey transport.
 * sendModuleCommand forwards to the static send. send passes request and reply to the transport's
 * sendCommand, together with the key record from cryptInForce.
 */
#include "FPAPI_WBFMOHFPModule.h"

#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_WBFKey.h"

// The byte argument is dropped. The same transport pointer goes to the base and to m_transport.
FPAPI_WBFMOHFPModule::FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey* transport, unsigned char)
    : FPAPI_MOHImageBase(transport), m_transport(transport) {}

FPAPI_WBFMOHFPModule::~FPAPI_WBFMOHFPModule() = default;

uint32_t FPAPI_WBFMOHFPModule::send(BaseAPIEx_WBFKey* transport, void* handle, const _cosDeviceContext* context,
                                    const CmdSet_SModule& request, CmdSet_SModule& reply) {
  // A new record on every call, so no link parameters carry over from one command to the next.
  ProtocalParam_WBFKey params;
  return transport->sendCommand(handle, context, transport->cryptInForce(), nullptr, &params, &request, &reply);
}

uint32_t FPAPI_WBFMOHFPModule::sendModuleCommand(void* handle, const _cosDeviceContext* context,
                                                 const CmdSet_SModule& request, CmdSet_SModule& reply) {
  return send(m_transport, handle, context, request, reply);
}
