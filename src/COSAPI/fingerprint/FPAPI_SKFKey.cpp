/*
 * Sends each SKF fingerprint APDU over the HID key transport in a UKeyEx command set. Each
 * exchange gets a fresh HID SKF parameter record and no crypt or control record.
 */
#include "FPAPI_SKFKey.h"

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_UKeyEx.h"
#include "ProtocalParam_HIDSKFKey.h"

FPAPI_SKFKey::FPAPI_SKFKey(BaseAPIEx_HIDKey* transport) : FPAPI_SKFToken(transport), m_transport(transport) {}

FPAPI_SKFKey::~FPAPI_SKFKey() = default;

uint32_t FPAPI_SKFKey::transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                                std::vector<uint8_t>* data) {
  return runApdu<CmdSet_UKeyEx>(apdu, data, [&](const CmdSet_UKeyEx& request, CmdSet_UKeyEx& reply) {
    ProtocalParam_HIDSKFKey params;
    return m_transport->sendCommand(handle, context, nullptr, nullptr, &params, &request, &reply);
  });
}
