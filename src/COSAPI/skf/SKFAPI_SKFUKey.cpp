/*
 * Supplies SKFTokenEngine's link hooks for a token on the WBF key. The engine's objectCheck asks
 * transportPresent, and APDUs are built in sets from newApduSet and sent by exchangeApdu. Raw
 * streams go through exchangeRaw. Both exchanges make one sendCommand with a fresh
 * ProtocalParam_WBFKey and no crypt or control record.
 */
#include "SKFAPI_SKFUKey.h"

#include <new>

#include "BaseAPIEx_WBFKey.h"
#include "COSDeviceContext.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKeyEx.h"
#include "ProtocalParam_WBFKey.h"

SKFAPI_SKFUKey::SKFAPI_SKFUKey(BaseAPIEx_WBFKey* transport) : m_transport(transport) {}

SKFAPI_SKFUKey::~SKFAPI_SKFUKey() = default;

bool SKFAPI_SKFUKey::transportPresent() const { return m_transport != nullptr; }

std::unique_ptr<CmdSet_Apdu> SKFAPI_SKFUKey::newApduSet() const {
  // nothrow allocation: a failure yields an empty pointer, which the engine's transmit reports as
  // HOST_MEMORY.
  return std::unique_ptr<CmdSet_Apdu>(new (std::nothrow) CmdSet_UKeyEx);
}

uint32_t SKFAPI_SKFUKey::exchangeApdu(void* handle, const void* context, const CmdSet_Apdu& request,
                                      CmdSet_Apdu& reply) {
  // This relies on a non-null m_transport; the engine's objectCheck is what tests for it.
  ProtocalParam_WBFKey params;
  return m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                  &request, &reply);
}

uint32_t SKFAPI_SKFUKey::exchangeRaw(void* handle, const void* context, const CmdSet_BinStream& request,
                                     CmdSet_BinStream& reply) {
  // This is the same exchange as exchangeApdu; only the command-set type differs.
  ProtocalParam_WBFKey params;
  return m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                  &request, &reply);
}
