/*
 * Supplies the HID key link for DevAPI_SKFToken. transmit sends the APDU as a CmdSet_UKeyEx with
 * ProtocalParam_HIDSKFKey, and passThrough sends raw bytes as a CmdSet_BinStream with a fresh
 * parameter object per call. Both pass no crypt parameter, so every exchange is plain.
 */
#include "DevAPI_SKFKey.h"

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_UKeyEx.h"
#include "CmdSet_BinStream.h"
#include "ProtocalParam_HIDSKFKey.h"
#include "RawPassThrough.h"

DevAPI_SKFKey::DevAPI_SKFKey(BaseAPIEx_HIDKey* transport) : DevAPI_SKFToken(transport), m_transport(transport) {}

DevAPI_SKFKey::~DevAPI_SKFKey() = default;

uint32_t DevAPI_SKFKey::transmit(void* handle, const void* context, const TokenApdu& apdu, std::vector<uint8_t>* data) {
  return TokenApduSend<CmdSet_UKeyEx, ProtocalParam_HIDSKFKey>(m_transport, handle, context, nullptr, apdu, data);
}

uint32_t DevAPI_SKFKey::passThrough(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                                uint8_t* reply, uint64_t* replyLength) {
  const ProtocalParam_HIDSKFKey params;
  return RawPassThrough<CmdSet_BinStream>(m_transport, handle, context, nullptr, params, command, commandLength, reply, replyLength);
}
