/*
 * Adapter that forwards the fingerprint family's link operations to the vendor-class USB transport
 * it points to. Each exchange and write builds a fresh default ProtocalParam_WBFKey on the stack
 * and passes null for the control record. Session and feature calls reach the transport's own
 * state, which other API objects share.
 */
#include "FPModuleLink_WBFKey.h"

#include "BaseAPIEx_WBFKey.h"
#include "ProtocalParam_WBFKey.h"

uint32_t FPModuleLink_WBFKey::initCommunicateMutex(const uint8_t* deviceName, uint64_t nameLength) {
  return m_transport->initCommunicateMutex(deviceName, nameLength);
}

uint32_t FPModuleLink_WBFKey::exchange(void* handle, const _cosDeviceContext* context, const CmdCryptParam* crypt,
                                       const CmdSet& request, CmdSet& reply) {
  ProtocalParam_WBFKey params;
  // The crypt record is passed on unchanged, so a null record sends the frame plain.
  return m_transport->sendCommand(handle, context, crypt, nullptr, &params, &request, &reply);
}

uint32_t FPModuleLink_WBFKey::sendOutput(void* handle, const _cosDeviceContext* context, const CmdSet& request) {
  ProtocalParam_WBFKey params;
  // A write passes no crypt record, so it always goes plain.
  return m_transport->sendOutput(handle, context, nullptr, nullptr, &params, &request);
}

CmdCryptSession& FPModuleLink_WBFKey::session() { return m_transport->session(); }

COSFeature_FPModule* FPModuleLink_WBFKey::feature() const { return m_transport->getFeature(); }

void FPModuleLink_WBFKey::setFeature(COSFeature_FPModule* feature) { m_transport->setFeature(feature); }
