/*
 * Plugs the mass-storage fingerprint-module transport into the shared self-tests, sending each
 * module command through the transport's exchange and reading its feature record through
 * getFeature.
 */
#include "TestAPI_VeltorModule.h"

#include "BaseAPIEx_VeltorModule.h"
#include "CmdSet_SModule.h"
#include "ProtocalParam_VeltorModule.h"

TestAPI_VeltorModule::TestAPI_VeltorModule(BaseAPIEx_VeltorModule* transport)
    : TestAPI_FPModuleBase(transport), m_transport(transport) {}

TestAPI_VeltorModule::~TestAPI_VeltorModule() = default;

uint32_t TestAPI_VeltorModule::sendModuleCommand(void* handle, const _cosDeviceContext* context,
                                                 const CmdSet_SModule& request, CmdSet_SModule& reply) {
  ProtocalParam_VeltorModule params;
  // Unlike the serial link, no reply parser goes with this exchange; the base maps the return byte
  // from the reply.
  return m_transport->sendCommand(handle, context, m_transport->cryptInForce(), nullptr, &params, &request, &reply);
}

const COSFeature_FPModule* TestAPI_VeltorModule::moduleFeature() const { return m_transport->getFeature(); }
