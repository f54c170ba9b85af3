/*
 * Binds the token engine to the serial module transport. Both exchange kinds funnel into one
 * sendCommand call that takes a default frame record and whatever channel key the transport holds
 * at that moment. The transport pointer is borrowed and is the only state kept.
 */
#include "SKFAPI_SKFSerial.h"

#include <new>

#include "BaseAPIEx_SerialFPModule.h"
#include "COSDeviceContext.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKeyEx.h"

SKFAPI_SKFSerial::SKFAPI_SKFSerial(BaseAPIEx_SerialFPModule* transport) : m_transport(transport) {}

SKFAPI_SKFSerial::~SKFAPI_SKFSerial() = default;

bool SKFAPI_SKFSerial::transportPresent() const { return m_transport != nullptr; }

std::unique_ptr<CmdSet_Apdu> SKFAPI_SKFSerial::newApduSet() const {
  return std::unique_ptr<CmdSet_Apdu>(new (std::nothrow) CmdSet_UKeyEx);
}

uint32_t SKFAPI_SKFSerial::exchange(void* handle, const void* context, const CmdSet& request, CmdSet& reply) {
  // Default-constructed for every call, and no field is changed here, so every exchange uses the
  // same frame settings.
  ProtocalParam_SerialFPModule params;
  return m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context),
                                  m_transport->cryptInForce(), nullptr, &params, &request, &reply);
}

uint32_t SKFAPI_SKFSerial::exchangeApdu(void* handle, const void* context, const CmdSet_Apdu& request,
                                        CmdSet_Apdu& reply) {
  return exchange(handle, context, request, reply);
}

uint32_t SKFAPI_SKFSerial::exchangeRaw(void* handle, const void* context, const CmdSet_BinStream& request,
                                       CmdSet_BinStream& reply) {
  return exchange(handle, context, request, reply);
}
