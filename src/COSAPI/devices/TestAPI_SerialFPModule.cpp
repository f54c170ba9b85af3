/*
 * Plugs the serial fingerprint-module transport into the shared self-tests, sending each module
 * command through the transport's own exchange and reading its feature record from the transport.
 */
#include "TestAPI_SerialFPModule.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_SerialFPModule.h"

TestAPI_SerialFPModule::TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* transport)
    : TestAPI_FPModuleBase(transport), m_transport(transport) {}

TestAPI_SerialFPModule::~TestAPI_SerialFPModule() = default;

uint32_t TestAPI_SerialFPModule::sendModuleCommand(void* handle, const _cosDeviceContext* context,
                                                   const CmdSet_SModule& request, CmdSet_SModule& reply) {
  // A new parameter record is made for each command, and the opened token from the base goes with
  // it below as the reply parser.
  ProtocalParam_SerialFPModule params;
  return m_transport->sendCommand(handle, context, m_transport->cryptInForce(), nullptr, &params, &request, &reply,
                                  token());
}

const COSFeature_FPModule* TestAPI_SerialFPModule::moduleFeature() const { return m_transport->feature(); }
