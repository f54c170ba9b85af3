/*
 * Binds the token engine to the HID key transport. Both exchange kinds funnel into one private
 * exchange, which fills a fresh HID report parameter record and makes one sendCommand call with
 * neither a crypt nor a control record. No state is kept between exchanges beyond the borrowed
 * transport pointer.
 */
#include "SKFAPI_SKFKey.h"

#include <new>

#include "BaseAPIEx_HIDKey.h"
#include "COSDeviceContext.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKeyEx.h"
#include "ProtocalParam_HIDSKFKey.h"

SKFAPI_SKFKey::SKFAPI_SKFKey(BaseAPIEx_HIDKey* transport) : m_transport(transport) {}

SKFAPI_SKFKey::~SKFAPI_SKFKey() = default;

bool SKFAPI_SKFKey::transportPresent() const { return m_transport != nullptr; }

std::unique_ptr<CmdSet_Apdu> SKFAPI_SKFKey::newApduSet() const {
  return std::unique_ptr<CmdSet_Apdu>(new (std::nothrow) CmdSet_UKeyEx);
}

uint32_t SKFAPI_SKFKey::exchange(void* handle, const void* context, const CmdSet& request, CmdSet& reply) {
  // Built on the stack for each call, so no setting carries over from one exchange to the next.
  ProtocalParam_HIDSKFKey params;
  // The same maker tag prefixes both the written and the read reports.
  params.setWritePrefix(ProtocalParam_HIDKey::kMakerTag, sizeof ProtocalParam_HIDKey::kMakerTag);
  params.setReadPrefix(ProtocalParam_HIDKey::kMakerTag, sizeof ProtocalParam_HIDKey::kMakerTag);
  params.m_channelPos = 4;
  params.m_channelFlag = 1;
  params.m_channelByte = ProtocalParam_HIDSKFKey::kSKFChannel;
  params.m_timeout = 0;
  params.m_reportSize = 64;
  params.m_extraRead = 1;
  return m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &params,
                                  &request, &reply);
}

uint32_t SKFAPI_SKFKey::exchangeApdu(void* handle, const void* context, const CmdSet_Apdu& request,
                                     CmdSet_Apdu& reply) {
  return exchange(handle, context, request, reply);
}

uint32_t SKFAPI_SKFKey::exchangeRaw(void* handle, const void* context, const CmdSet_BinStream& request,
                                    CmdSet_BinStream& reply) {
  return exchange(handle, context, request, reply);
}
