/*
 * Drives the older HID keys in plaintext with the legacy report parameters, sharing the key record
 * layout of DevAPI_HIDKey. getDeviceInfo reads the record with a short-form APDU and writes the
 * serial as hexadecimal text. sendCommand passes raw bytes through.
 */
#include "DevAPI_HIDLegacyKey.h"

#include <cstring>
#include <vector>

#include "BaseAPIEx_HIDKey.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_UKey.h"
#include "COSCommon.h"
#include "CommUtil_Bytes.h"
#include "DevAPI_HIDKey.h"
#include "ProtocalParam_HIDLegacyKey.h"
#include "RawPassThrough.h"
#include "TokenApdu.h"

namespace {
constexpr uint64_t kRecordLe = DevAPI_HIDKey::kRecordLe;
constexpr size_t kSerialAt = DevAPI_HIDKey::kSerialAt;
constexpr size_t kSerialBytes = DevAPI_HIDKey::kSerialBytes;
}  // namespace

DevAPI_HIDLegacyKey::DevAPI_HIDLegacyKey(BaseAPIEx_HIDKey* transport)
    : DevAPI_KeyBase(transport, COSAPI_DEVINFO_SN), m_transport(transport) {}

DevAPI_HIDLegacyKey::~DevAPI_HIDLegacyKey() = default;

uint32_t DevAPI_HIDLegacyKey::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                            _COSAPI_DevInfo* info) {
  uint32_t rc = checkInfoRequest(mask, info);
  if (rc != COS_OK || (mask & COSAPI_DEVINFO_SN) == 0) return rc;
  std::vector<uint8_t> reply;
  rc = TokenApduSend<CmdSet_UKey, ProtocalParam_HIDLegacyKey>(
      m_transport, handle, context, nullptr, TokenApdu::withLe(0x80, 0x30, 0x00, 0x00, kRecordLe), &reply);
  if (rc != COS_OK) return rc;
  // A short record gives UNKOWN here, where the newer keys give RECEIVE_DATA_INVALID.
  if (reply.size() < kSerialAt + kSerialBytes) return COS_ERR_UNKOWN;
  std::memset(info->serialNumber, 0, sizeof info->serialNumber);
  // room starts at the field's size so the conversion can bound its output; the 8 serial bytes
  // become 16 digits plus a terminator.
  uint64_t room = sizeof info->serialNumber;
  rc = CommUtil_Hex2String(reply.data() + kSerialAt, kSerialBytes, reinterpret_cast<char*>(info->serialNumber),
                           &room, 1);
  // A conversion failure is mapped from the utility's return codes to a COS code.
  return rc == 0 ? COS_OK : COSCommon_CommUtilRetConvert(rc);
}

uint32_t DevAPI_HIDLegacyKey::sendCommand(void* handle, const void* context, const uint8_t* command,
                                          uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  if (rawArgumentsMissing(command, replyLength)) return COS_ERR_BASEAPI_INVALID;
  const ProtocalParam_HIDLegacyKey params;
  return RawPassThrough<CmdSet_BinStream>(m_transport, handle, context, nullptr, params, command, commandLength,
                                          reply, replyLength);
}
