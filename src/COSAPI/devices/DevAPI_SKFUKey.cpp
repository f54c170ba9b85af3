/*
 * Supplies the vendor-class USB link for DevAPI_SKFToken. APDUs go as CmdSet_UKeyEx and raw bytes
 * as CmdSet_BinStream with ProtocalParam_WBFKey, a fresh parameter object per raw call. No crypt
 * parameter is passed, so both are plain.
 */
#include "DevAPI_SKFUKey.h"

#include "BaseAPIEx_WBFKey.h"
#include "CmdSet_UKeyEx.h"
#include "CmdSet_BinStream.h"
#include "ProtocalParam_WBFKey.h"
#include "RawPassThrough.h"

DevAPI_SKFUKey::DevAPI_SKFUKey(BaseAPIEx_WBFKey* transport) : DevAPI_SKFToken(transport), m_transport(transport) {}

DevAPI_SKFUKey::~DevAPI_SKFUKey() = default;

uint32_t DevAPI_SKFUKey::transmit(void* handle, const void* context, const TokenApdu& apdu, std::vector<uint8_t>* data) {
  return TokenApduSend<CmdSet_UKeyEx, ProtocalParam_WBFKey>(m_transport, handle, context, nullptr, apdu, data);
}

uint32_t DevAPI_SKFUKey::passThrough(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                                uint8_t* reply, uint64_t* replyLength) {
  const ProtocalParam_WBFKey params;
  return RawPassThrough<CmdSet_BinStream>(m_transport, handle, context, nullptr, params, command, commandLength, reply, replyLength);
}
