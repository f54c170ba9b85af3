/*
 * Plugs the vendor-class USB fingerprint-module link into the shared self-tests: each module
 * command goes through the link adapter built on the transport, with the adapter's session key
 * record in force.
 */
#include "TestAPI_WBFFPModule.h"

#include "BaseAPIEx_WBFKey.h"
#include "CmdCryptSession.h"
#include "CmdSet_SModule.h"

TestAPI_WBFFPModule::TestAPI_WBFFPModule(BaseAPIEx_WBFKey* transport)
    : TestAPI_FPModuleBase(transport), m_link(transport) {}

TestAPI_WBFFPModule::~TestAPI_WBFFPModule() = default;

uint32_t TestAPI_WBFFPModule::sendModuleCommand(void* handle, const _cosDeviceContext* context,
                                                const CmdSet_SModule& request, CmdSet_SModule& reply) {
  return m_link.exchange(handle, context, m_link.session().inForce(), request, reply);
}

const COSFeature_FPModule* TestAPI_WBFFPModule::moduleFeature() const { return m_link.feature(); }
