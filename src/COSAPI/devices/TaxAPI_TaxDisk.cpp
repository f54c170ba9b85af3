/*
 * Implements the tax-disk operations as single class-80 APDUs over the disk link inherited from
 * DiskLink. Each public method calls ready(), checks its arguments, composes a CmdSet_UKey and
 * goes through exchange(). exchange() sends the APDU with polling enabled and maps the status word
 * with RecvParser_SKF. Commands whose whole reply goes back to the caller pass through replyTo(),
 * which checks capacity before copying; the data-carrying authentication and disk-opening commands
 * share dataCommand(). Methods with a fixed-size answer read the bytes they need straight from the
 * reply and reject a reply that is too short.
 */
#include "TaxAPI_TaxDisk.h"

#include <cstring>

#include "BaseAPIEx_PloverKO.h"
#include "CmdSet_UKey.h"
#include "COSCommon.h"
#include "ProtocalParam_Plover.h"
#include "RecvParser_SKF.h"

namespace {
constexpr uint8_t kCla = 0x80;
constexpr uint64_t kWholeReply = 256;  // Le 00
}  // namespace

TaxAPI_TaxDisk::TaxAPI_TaxDisk(BaseAPIEx_PloverKO* transport) : DiskLink(transport) {}

uint32_t TaxAPI_TaxDisk::exchange(void* handle, const void* context, CmdSet_UKey& apdu, CmdSet_UKey& reply) {
  // The reply object is reset before sending, so a reset failure stops before the disk is
  // contacted.
  uint32_t rc = reply.resetInData();
  if (rc != COS_OK) return rc;
  ProtocalParam_Plover params;
  CmdControlParam control;
  control.m_keepPolling = 1;
  rc = m_channel.transport()->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), m_channel.own(),
                                          &control, &params, &apdu, &reply);
  if (rc != COS_OK) return rc;
  return RecvParser_SKF::receiveData2COSRet(reply.m_status);
}

uint32_t TaxAPI_TaxDisk::replyTo(void* handle, const void* context, CmdSet_UKey& apdu, uint8_t* buffer,
                                 uint64_t* length) {
  CmdSet_UKey reply;
  const uint32_t rc = exchange(handle, context, apdu, reply);
  if (rc != COS_OK) return rc;
  // Capacity check: with *length 64 and a 72-byte reply, *length becomes 72 and BUFFER_TOO_SMALL
  // is returned with the buffer untouched, although the command has already run on the disk.
  if (*length < reply.m_length) {
    *length = reply.m_length;
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  // memcpy is skipped for an empty reply, and *length then becomes 0.
  if (reply.m_length != 0) std::memcpy(buffer, reply.m_inData, reply.m_length);
  *length = reply.m_length;
  return COS_OK;
}

uint32_t TaxAPI_TaxDisk::dataCommand(void* handle, const void* context, uint8_t ins, const uint8_t* data,
                                     uint64_t dataLength, uint8_t* buffer, uint64_t* length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (buffer == nullptr || length == nullptr || (data == nullptr && dataLength != 0) || dataLength > kMaxData)
    return COS_ERR_ARGUMENTBAD;
  CmdSet_UKey apdu;
  // With no data, the four-argument form is used, so the APDU carries no data field.
  rc = dataLength ? apdu.compose(kCla, ins, 0x00, 0x00, data, dataLength) : apdu.compose(kCla, ins, 0x00, 0x00);
  if (rc != COS_OK) return rc;
  return replyTo(handle, context, apdu, buffer, length);
}

uint32_t TaxAPI_TaxDisk::getChallenge(void* handle, const void* context, uint8_t* buffer, uint64_t length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (buffer == nullptr || length > kMaxData) return COS_ERR_ARGUMENTBAD;
  CmdSet_UKey apdu, reply;
  // Le is the requested length, so the disk is asked for exactly as many bytes as the caller
  // wants.
  if ((rc = apdu.compose(kCla, 0x84, 0x00, 0x00, length)) != COS_OK) return rc;
  if ((rc = exchange(handle, context, apdu, reply)) != COS_OK) return rc;
  // Reply bytes beyond length are dropped; fewer bytes is an error and nothing is copied.
  if (reply.m_length < length) return COS_ERR_RECEIVE_DATA_INVALID;
  std::memcpy(buffer, reply.m_inData, length);
  return COS_OK;
}

uint32_t TaxAPI_TaxDisk::initKey(void* handle, const void* context, uint8_t* buffer, uint64_t length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  // The key must be exactly 64 bytes; the buffer is only read, as the APDU's data.
  if (buffer == nullptr || length != kKeyLength) return COS_ERR_ARGUMENTBAD;
  CmdSet_UKey apdu, reply;
  if ((rc = apdu.compose(kCla, 0xA0, 0x00, 0x00, buffer, length)) != COS_OK) return rc;
  return exchange(handle, context, apdu, reply);
}

uint32_t TaxAPI_TaxDisk::importManagePubKey(void*, const void*, const uint8_t*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t TaxAPI_TaxDisk::readProtectPubKey(void* handle, const void* context, uint8_t* buffer, uint64_t* length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (buffer == nullptr || length == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_UKey apdu;
  if ((rc = apdu.compose(kCla, 0xA2, 0x00, 0x00, kWholeReply)) != COS_OK) return rc;
  return replyTo(handle, context, apdu, buffer, length);
}

uint32_t TaxAPI_TaxDisk::exportKeys(void* handle, const void* context, uint8_t value, uint8_t* buffer,
                                    uint64_t* length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  // The key type goes in P1; only values 0 to 3 are accepted.
  if (value > 3 || buffer == nullptr || length == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_UKey apdu;
  if ((rc = apdu.compose(kCla, 0xA4, value, 0x00, kWholeReply)) != COS_OK) return rc;
  return replyTo(handle, context, apdu, buffer, length);
}

uint32_t TaxAPI_TaxDisk::internalAuth(void* handle, const void* context, const uint8_t* data, uint64_t dataLength,
                                      uint8_t* buffer, uint64_t* length) {
  return dataCommand(handle, context, 0xA6, data, dataLength, buffer, length);
}

uint32_t TaxAPI_TaxDisk::openDiskOnline(void* handle, const void* context, const uint8_t* data, uint64_t dataLength,
                                        uint8_t* buffer, uint64_t* length) {
  return dataCommand(handle, context, 0xA8, data, dataLength, buffer, length);
}

uint32_t TaxAPI_TaxDisk::openDiskOffline(void* handle, const void* context, const uint8_t* data,
                                         uint64_t dataLength, uint8_t* buffer, uint64_t* length) {
  return dataCommand(handle, context, 0xAC, data, dataLength, buffer, length);
}

// data1 and length1 are accepted but neither checked nor sent.
uint32_t TaxAPI_TaxDisk::externalAuth(void* handle, const void* context, uint8_t value, const uint8_t*, uint64_t,
                                      const uint8_t* data2, uint64_t length2) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if ((value != 0 && value != 3) || (data2 == nullptr && length2 != 0) || length2 > kMaxData)
    return COS_ERR_ARGUMENTBAD;
  CmdSet_UKey apdu, reply;
  // Only types 0 and 3 reach this point, so any value other than 0 means 3 and selects AF.
  const uint8_t ins = value == 0 ? 0xAE : 0xAF;
  rc = length2 ? apdu.compose(kCla, ins, 0x00, 0x00, data2, length2) : apdu.compose(kCla, ins, 0x00, 0x00);
  if (rc != COS_OK) return rc;
  return exchange(handle, context, apdu, reply);
}

uint32_t TaxAPI_TaxDisk::getAuthState(void* handle, const void* context, uint32_t value, uint32_t* state) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (state == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_UKey apdu, reply;
  if ((rc = apdu.compose(kCla, 0xB0, 0x00, 0x00, kWholeReply)) != COS_OK) return rc;
  if ((rc = exchange(handle, context, apdu, reply)) != COS_OK) return rc;
  if (value > 2) return COS_ERR_ARGUMENTBAD;
  // value picks one reply byte: value 2 needs at least 3 reply bytes, so a 2-byte reply gives
  // RECEIVE_DATA_INVALID.
  if (reply.m_length <= value) return COS_ERR_RECEIVE_DATA_INVALID;
  *state = reply.m_inData[value];
  return COS_OK;
}

uint32_t TaxAPI_TaxDisk::clearAuthState(void* handle, const void* context) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  CmdSet_UKey apdu, reply;
  if ((rc = apdu.compose(kCla, 0xB6, 0x00, 0x00, kWholeReply)) != COS_OK) return rc;
  return exchange(handle, context, apdu, reply);
}

uint32_t TaxAPI_TaxDisk::setWorkMode(void* handle, const void* context, uint8_t mode) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  CmdSet_UKey apdu, reply;
  // The mode byte is sent unchanged as the single data byte; no range is checked here.
  if ((rc = apdu.compose(kCla, 0xB8, 0x00, 0x00, &mode, 1)) != COS_OK) return rc;
  return exchange(handle, context, apdu, reply);
}

uint32_t TaxAPI_TaxDisk::getWorkMode(void* handle, const void* context, uint8_t* mode) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (mode == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_UKey apdu, reply;
  // Le 1 asks for one byte, and only reply byte 0 is used.
  if ((rc = apdu.compose(kCla, 0xBA, 0x00, 0x00, 1)) != COS_OK) return rc;
  if ((rc = exchange(handle, context, apdu, reply)) != COS_OK) return rc;
  if (reply.m_length < 1) return COS_ERR_RECEIVE_DATA_INVALID;
  *mode = reply.m_inData[0];
  return COS_OK;
}
