/*
 * Drives the HID security keys in plaintext. Each APDU goes through the apdu template, which pairs
 * a command-set class with the HID key report parameters and collects the reply data.
 * getDeviceInfo reads the serial out of the key record, getChallenge and writeSN are single
 * short-form exchanges, and sendCommand passes bytes through raw.
 */
#include "DevAPI_HIDKey.h"

#include <cstring>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKey.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "ProtocalParam_HIDKey.h"
#include "RawPassThrough.h"

DevAPI_HIDKey::DevAPI_HIDKey(BaseAPIEx_HIDKey* transport)
    : DevAPI_KeyBase(transport, COSAPI_DEVINFO_SN), m_transport(transport) {}

DevAPI_HIDKey::~DevAPI_HIDKey() = default;

template <class Set>
uint32_t DevAPI_HIDKey::apdu(void* handle, const void* context, const TokenApdu& command,
                             std::vector<uint8_t>* data) {
  return TokenApduSend<Set, ProtocalParam_HIDKey>(m_transport, handle, context, nullptr, command, data);
}

uint32_t DevAPI_HIDKey::getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) {
  uint32_t rc = checkInfoRequest(mask, info);
  // A mask without the SN bit, including 0, returns once the checks pass, with nothing sent.
  if (rc != COS_OK || (mask & COSAPI_DEVINFO_SN) == 0) return rc;
  std::vector<uint8_t> reply;
  rc = apdu<CmdSet_UKeyEx>(handle, context, TokenApdu::withLe(0x80, 0x30, 0x00, 0x00, kRecordLe), &reply);
  if (rc != COS_OK) return rc;
  // The record must reach past its serial field, so it needs at least 9 + 8 = 17 bytes.
  if (reply.size() < kSerialAt + kSerialBytes) return COS_ERR_RECEIVE_DATA_INVALID;
  std::memset(info->serialNumber, 0, sizeof info->serialNumber);
  std::memcpy(info->serialNumber, reply.data() + kSerialAt, kSerialBytes);
  return COS_OK;
}

uint32_t DevAPI_HIDKey::getChallenge(void* handle, const void* context, uint8_t* buffer, uint64_t* length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (buffer == nullptr || length == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> reply;
  rc = apdu<CmdSet_UKey>(handle, context, TokenApdu::withLe(0x00, 0xFA, 0x00, 0x00, 0), &reply);
  if (rc != COS_OK) return rc;
  // A too-small buffer returns before *length is touched, so the caller's length stays as given.
  // An empty reply copies nothing and sets *length to 0.
  if (*length < reply.size()) return COS_ERR_BUFFER_TOO_SMALL;
  if (!reply.empty()) std::memcpy(buffer, reply.data(), reply.size());
  *length = reply.size();
  return COS_OK;
}

uint32_t DevAPI_HIDKey::writeSN(void* handle, const void* context, const uint8_t* sn, uint64_t length) {
  uint32_t rc = checkObject();
  if (rc != COS_OK) return rc;
  if (sn == nullptr) return COS_ERR_ARGUMENTBAD;
  // The serial's length is not checked here; it goes out as the APDU data exactly as given.
  return apdu<CmdSet_UKey>(handle, context, TokenApdu::withData(0x80, 0x38, 0x00, 0x00, sn, length), nullptr);
}

uint32_t DevAPI_HIDKey::sendCommand(void* handle, const void* context, const uint8_t* command,
                                    uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  if (rawArgumentsMissing(command, replyLength)) return COS_ERR_BASEAPI_INVALID;
  const ProtocalParam_HIDKey params;
  return RawPassThrough<CmdSet_BinStream>(m_transport, handle, context, nullptr, params, command, commandLength,
                                          reply, replyLength);
}
