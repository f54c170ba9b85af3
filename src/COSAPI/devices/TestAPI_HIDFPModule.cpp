/*
 * Plugs the HID fingerprint-module link into the shared self-tests: each module command goes
 * through the link adapter built on the transport, and the feature record is read from that
 * adapter.
 */
#include "TestAPI_HIDFPModule.h"

#include "BaseAPIEx_HIDKey.h"
#include "CmdCryptSession.h"
#include "CmdSet_SModule.h"

TestAPI_HIDFPModule::TestAPI_HIDFPModule(BaseAPIEx_HIDKey* transport)
    : TestAPI_FPModuleBase(transport), m_link(transport) {}

TestAPI_HIDFPModule::~TestAPI_HIDFPModule() = default;

uint32_t TestAPI_HIDFPModule::sendModuleCommand(void* handle, const _cosDeviceContext* context,
                                                const CmdSet_SModule& request, CmdSet_SModule& reply) {
  return m_link.exchange(handle, context, m_link.session().inForce(), request, reply);
}

const COSFeature_FPModule* TestAPI_HIDFPModule::moduleFeature() const { return m_link.feature(); }
