/*
 * Sends the commands of a match-on-host module over a serial transport. A static send carries each
 * command, and the G3 serial module reuses it, so both modules share one exchange: a fresh link
 * parameter record, the session key in force and one attempt per command.
 */
#include "FPAPI_SerialMOHFPModule.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_SerialFPModule.h"

// The unsigned char argument is accepted for the caller's sake and is ignored.
FPAPI_SerialMOHFPModule::FPAPI_SerialMOHFPModule(BaseAPIEx_SerialFPModule* transport, unsigned char)
    : FPAPI_MOHImageBase(transport), m_transport(transport) {}

FPAPI_SerialMOHFPModule::~FPAPI_SerialMOHFPModule() = default;

uint32_t FPAPI_SerialMOHFPModule::send(BaseAPIEx_SerialFPModule* transport, void* handle,
                                       const _cosDeviceContext* context, const CmdSet_SModule& request,
                                       CmdSet_SModule& reply) {
  // A new parameter record is made for every command, so no link state carries over from one
  // command to the next.
  ProtocalParam_SerialFPModule params;
  // The general exchange: one attempt, no module-command repeats.
  return transport->sendCommand(handle, context, transport->cryptInForce(), nullptr, &params,
                                static_cast<const CmdSet*>(&request), static_cast<CmdSet*>(&reply));
}

uint32_t FPAPI_SerialMOHFPModule::sendModuleCommand(void* handle, const _cosDeviceContext* context,
                                                    const CmdSet_SModule& request, CmdSet_SModule& reply) {
  return send(m_transport, handle, context, request, reply);
}
