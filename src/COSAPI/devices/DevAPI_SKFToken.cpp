/*
 * Implements the SKF token operations shared by every link. getDeviceInfo sends one
 * device-information APDU through the subclass's transmit, copies the serial and version out of
 * the returned record and fills the other fields with fixed values. sendCommand checks its
 * arguments and hands the bytes to the subclass's passThrough.
 */
#include "DevAPI_SKFToken.h"

#include <cstring>

#include "COSCommon.h"

namespace {
// Offsets in the device-information record: serial bytes 164..195 and version bytes 198 and 199,
// all below kMinRecord (200).
constexpr size_t kSerialAt = 164;
constexpr size_t kSerialBytes = 32;
constexpr size_t kVersionAt = 198;
// Fixed values reported for VALUE1, VALUE2 and the two enrollment counts; the token is not asked
// for them.
constexpr uint32_t kValue1 = 10;
constexpr uint32_t kValue2 = 0;
constexpr uint32_t kEnrollCount = 10;
constexpr uint32_t kEnrollCount2 = 8;
}  // namespace

DevAPI_SKFToken::~DevAPI_SKFToken() = default;

uint32_t DevAPI_SKFToken::getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) {
  uint32_t rc = checkInfoRequest(mask, info);
  if (rc != COS_OK) return rc;
  std::vector<uint8_t> record;
  // The APDU goes out for every mask that passes the checks, 0 included. A transport or status
  // failure returns before info is touched.
  rc = transmit(handle, context, TokenApdu::withLe(0x80, 0x04, 0x00, 0x00, 0), &record);
  if (rc != COS_OK) return rc;
  // The length check applies only when a record field is wanted, so a short reply still serves a
  // request for the fixed values alone.
  if ((mask & (COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_SN)) != 0 && record.size() < kMinRecord)
    return COS_ERR_RECEIVE_DATA_INVALID;
  if (mask & COSAPI_DEVINFO_VERSION) {
    info->version[0] = record[kVersionAt];
    info->version[1] = record[kVersionAt + 1];
    info->version[2] = 0;
    info->version[3] = 0;
  }
  if (mask & COSAPI_DEVINFO_SN) std::memcpy(info->serialNumber, record.data() + kSerialAt, kSerialBytes);
  if (mask & COSAPI_DEVINFO_VALUE1) info->deviceValue1 = kValue1;
  if (mask & COSAPI_DEVINFO_VALUE2) info->deviceValue2 = kValue2;
  // Either enrollment bit writes both counts.
  if (mask & (COSAPI_DEVINFO_ENROLLCOUNT | COSAPI_DEVINFO_ENROLLCOUNT2)) {
    info->enrollCount = kEnrollCount;
    info->enrollCount2 = kEnrollCount2;
  }
  return COS_OK;
}

uint32_t DevAPI_SKFToken::sendCommand(void* handle, const void* context, const uint8_t* command,
                                      uint64_t commandLength, uint8_t* reply, uint64_t* replyLength) {
  if (rawArgumentsMissing(command, replyLength)) return COS_ERR_BASEAPI_INVALID;
  return passThrough(handle, context, command, commandLength, reply, replyLength);
}
