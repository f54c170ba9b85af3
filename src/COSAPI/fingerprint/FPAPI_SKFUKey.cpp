/*
 * Sends each SKF fingerprint APDU over the WBF key transport in a UKeyEx command set. Each
 * exchange gets a fresh WBF parameter record and no crypt or control record.
 */
#include "FPAPI_SKFUKey.h"

#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_UKeyEx.h"
#include "ProtocalParam_WBFKey.h"

FPAPI_SKFUKey::FPAPI_SKFUKey(BaseAPIEx_WBFKey* transport) : FPAPI_SKFToken(transport), m_transport(transport) {}

FPAPI_SKFUKey::~FPAPI_SKFUKey() = default;

uint32_t FPAPI_SKFUKey::transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                                 std::vector<uint8_t>* data) {
  return runApdu<CmdSet_UKeyEx>(apdu, data, [&](const CmdSet_UKeyEx& request, CmdSet_UKeyEx& reply) {
    ProtocalParam_WBFKey params;
    return m_transport->sendCommand(handle, context, nullptr, nullptr, &params, &request, &reply);
  });
}
