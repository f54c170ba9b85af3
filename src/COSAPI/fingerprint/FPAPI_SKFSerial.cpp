/*
 * Sends each SKF fingerprint APDU over the serial fingerprint module transport in a UKeyEx command
 * set, with a fresh serial module parameter record for each exchange.
 */
#include "FPAPI_SKFSerial.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_UKeyEx.h"
#include "ProtocalParam_SerialFPModule.h"

FPAPI_SKFSerial::FPAPI_SKFSerial(BaseAPIEx_SerialFPModule* transport)
    : FPAPI_SKFToken(transport), m_transport(transport) {}

FPAPI_SKFSerial::~FPAPI_SKFSerial() = default;

uint32_t FPAPI_SKFSerial::transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                                   std::vector<uint8_t>* data) {
  return runApdu<CmdSet_UKeyEx>(apdu, data, [&](const CmdSet_UKeyEx& request, CmdSet_UKeyEx& reply) {
    ProtocalParam_SerialFPModule params;
    // The crypt record is fetched at each exchange, so a channel key set after construction
    // applies to every later APDU.
    return m_transport->sendCommand(handle, context, m_transport->cryptInForce(), nullptr, &params, &request, &reply);
  });
}
