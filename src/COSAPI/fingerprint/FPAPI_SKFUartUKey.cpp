/*
 * Sends each SKF fingerprint APDU over the WBF key transport in a UartUKeyEx command set rather
 * than UKeyEx. Each exchange gets a fresh WBF parameter record and no crypt or control record.
 */
#include "FPAPI_SKFUartUKey.h"

#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_UartUKeyEx.h"
#include "ProtocalParam_WBFKey.h"

FPAPI_SKFUartUKey::FPAPI_SKFUartUKey(BaseAPIEx_WBFKey* transport) : FPAPI_SKFToken(transport), m_transport(transport) {}

FPAPI_SKFUartUKey::~FPAPI_SKFUartUKey() = default;

uint32_t FPAPI_SKFUartUKey::transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                                     std::vector<uint8_t>* data) {
  return runApdu<CmdSet_UartUKeyEx>(apdu, data, [&](const CmdSet_UartUKeyEx& request, CmdSet_UartUKeyEx& reply) {
    ProtocalParam_WBFKey params;
    return m_transport->sendCommand(handle, context, nullptr, nullptr, &params, &request, &reply);
  });
}
