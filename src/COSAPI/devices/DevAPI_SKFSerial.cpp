/*
 * Supplies the serial module link for DevAPI_SKFToken: APDUs go as CmdSet_UKeyEx and raw bytes as
 * CmdSet_UKeyBin with ProtocalParam_SerialFPModule. Both read the transport's cryptInForce() at
 * each call, so whatever session key is in force then applies to that exchange.
 */
#include "DevAPI_SKFSerial.h"

#include "BaseAPIEx_SerialFPModule.h"
#include "CmdSet_UKeyEx.h"
#include "CmdSet_UKeyBin.h"
#include "ProtocalParam_SerialFPModule.h"
#include "RawPassThrough.h"

DevAPI_SKFSerial::DevAPI_SKFSerial(BaseAPIEx_SerialFPModule* transport) : DevAPI_SKFToken(transport), m_transport(transport) {}

DevAPI_SKFSerial::~DevAPI_SKFSerial() = default;

uint32_t DevAPI_SKFSerial::transmit(void* handle, const void* context, const TokenApdu& apdu, std::vector<uint8_t>* data) {
  return TokenApduSend<CmdSet_UKeyEx, ProtocalParam_SerialFPModule>(m_transport, handle, context, m_transport->cryptInForce(), apdu, data);
}

uint32_t DevAPI_SKFSerial::passThrough(void* handle, const void* context, const uint8_t* command, uint64_t commandLength,
                                uint8_t* reply, uint64_t* replyLength) {
  const ProtocalParam_SerialFPModule params;
  return RawPassThrough<CmdSet_UKeyBin>(m_transport, handle, context, m_transport->cryptInForce(), params, command, commandLength, reply, replyLength);
}
