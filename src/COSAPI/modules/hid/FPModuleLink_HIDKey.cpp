/*
 * Adapts BaseAPIEx_HIDKey to the FPModuleLink interface the module family uses. Each method
 * forwards to the transport, so the crypt session and the feature record are the transport's and
 * are shared with the device's other API objects.
 */
#include "FPModuleLink_HIDKey.h"

#include "BaseAPIEx_HIDKey.h"
#include "COSCommon.h"
#include "ProtocalParam_HIDKey.h"

// m_transport is dereferenced without a check in every forwarding method; present() is how callers
// learn whether one exists.
uint32_t FPModuleLink_HIDKey::initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) {
  return m_transport->initCommunicateMutex(deviceName, nameLength);
}

uint32_t FPModuleLink_HIDKey::exchange(void* handle, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                                       const CmdSet& request, CmdSet& reply) {
  // A new parameter record on each exchange, so no per-call link state carries over between
  // exchanges.
  ProtocalParam_HIDKey params;
  return m_transport->sendCommand(handle, context, crypt, nullptr, &params, &request, &reply);
}

uint32_t FPModuleLink_HIDKey::sendOutput(void*, const _cosDeviceContext*, const CmdSet&) {
  return COS_ERR_NOT_SUPPORTED;
}

CmdCryptSession& FPModuleLink_HIDKey::session() { return m_transport->cryptSession(); }

COSFeature_FPModule* FPModuleLink_HIDKey::feature() const { return m_transport->feature(); }

void FPModuleLink_HIDKey::setFeature(COSFeature_FPModule* feature) { m_transport->setFeature(feature); }
