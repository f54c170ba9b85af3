/*
 * Drives a secure disk over the vendor channel held by DiskLink, delegating most operations to
 * DiskDeviceOps with kSecrets naming the key and loader-word secrets. Operations that reach the
 * disk return any failure of ready() first. generateAuthData computes from secrets alone, and
 * sendCommandEx checks only its arguments and the transport. Opening takes the transport's lock
 * and then runs externalAuth with key index 1.
 */
#include "DevAPI_SafeDisk.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_SafeDisk.h"
#include "CmdSet_UKeyBin.h"
#include "COSCommon.h"

namespace {
// The only command-set type sendCommandEx accepts.
constexpr _COSAPI_CMDSET_TYPE kUKeyBin = static_cast<_COSAPI_CMDSET_TYPE>(3);
}  // namespace

DevAPI_SafeDisk::DevAPI_SafeDisk(BaseAPIEx_SafeDisk* transport)
    : DiskLink(transport), m_transport(transport) {}

DevAPI_SafeDisk::~DevAPI_SafeDisk() = default;

uint32_t DevAPI_SafeDisk::getSupportedDevInfo(uint32_t* maskOut) {
  if (maskOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *maskOut = kSupportedMask;
  return COS_OK;
}

uint32_t DevAPI_SafeDisk::getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (info == nullptr) return COS_ERR_ARGUMENTBAD;
  if (mask & ~kSupportedMask) return COS_ERR_NOT_SUPPORTED;
  // A mask of 0 returns COS_OK with nothing sent.
  if (!(mask & kSupportedMask)) return COS_OK;
  return DiskDeviceOps::readSerial(m_channel, handle, context, info);
}

uint32_t DevAPI_SafeDisk::initdevice(void* handle, const void* context, const uint8_t* devName,
                                     uint64_t nameLength) {
  // Checks m_transport itself and takes the lock before externalAuth, whose own ready() check
  // follows.
  if (m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  const uint32_t rc = m_transport->initCommunicateMutex(devName, nameLength);
  if (rc != COS_OK) return rc;
  return externalAuth(handle, context, kOpeningKey);
}

// Same as diskToLoader, ready() check included.
uint32_t DevAPI_SafeDisk::clearCOS(void* handle, const void* context) { return diskToLoader(handle, context); }

uint32_t DevAPI_SafeDisk::diskToLoader(void* handle, const void* context) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::diskToLoader(m_channel, handle, context, m_channel.own(), kSecrets);
}

uint32_t DevAPI_SafeDisk::getChallenge(void* handle, const void* context, uint8_t* buffer, uint64_t* length) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::getChallenge(m_channel, handle, context, buffer, length);
}

// Needs no device and no ready() check: the answer is computed from the challenge and the named
// secret.
uint32_t DevAPI_SafeDisk::generateAuthData(uint64_t keyIndex, const uint8_t* challenge, uint64_t challengeLength,
                                           uint8_t* out, uint64_t* outLength) {
  return DiskDeviceOps::generateAuthData(kSecrets, keyIndex, challenge, challengeLength, out, outLength);
}

uint32_t DevAPI_SafeDisk::innerExternalAuth(void* handle, const void* context, uint64_t keyIndex,
                                            const uint8_t* data, uint64_t length) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::innerExternalAuth(m_channel, handle, context, m_channel.own(), keyIndex, data, length);
}

uint32_t DevAPI_SafeDisk::externalAuth(void* handle, const void* context, uint64_t value) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  // Only the low byte of value is passed on, so 0x101 becomes 1.
  return DiskDeviceOps::externalAuth(m_channel, handle, context, m_channel.own(), kSecrets, value & 0xFF);
}

uint32_t DevAPI_SafeDisk::writeISO(void* handle, const void* context, uint64_t value, const uint8_t* data,
                                   uint64_t length) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::writeIso(m_channel, handle, context, value, data, length);
}

uint32_t DevAPI_SafeDisk::readISO(void* handle, const void* context, uint64_t value, uint8_t* buffer,
                                  uint64_t* length) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::readIso(m_channel, handle, context, value, buffer, length);
}

uint32_t DevAPI_SafeDisk::writeSN(void* handle, const void* context, const uint8_t* sn, uint64_t length) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::writeSN(m_channel, handle, context, sn, length);
}

uint32_t DevAPI_SafeDisk::sendCommandEx(void* handle, const void* context, _COSAPI_CMDSET_TYPE kind,
                                        const uint8_t* command, uint64_t commandLength, uint8_t* reply,
                                        uint64_t* replyLength) {
  // Argument checks come before the type check, so a null input with an unsupported type answers
  // BASEAPI_INVALID. ready() is not called, so no opened token is needed.
  if (command == nullptr || replyLength == nullptr || m_transport == nullptr) return COS_ERR_BASEAPI_INVALID;
  if (kind != kUKeyBin) return COS_ERR_NOT_SUPPORTED;
  CmdSet_UKeyBin request, answer;
  uint32_t rc = request.compose(command, commandLength);
  if (rc != COS_OK) return rc;
  if ((rc = answer.resetInData()) != COS_OK) return rc;
  ProtocalParam_SafeDisk params;
  CmdControlParam control;
  // Keeps polling while the disk reports busy.
  control.m_keepPolling = 1;
  // No crypt parameter is passed, so the packet goes plain.
  rc = m_transport->sendCommand(handle, static_cast<const _cosDeviceContext*>(context), nullptr, &control, &params,
                                &request, &answer);
  if (rc != COS_OK) return rc;
  // A null reply buffer makes this a size query that reports the answer's length.
  if (reply == nullptr) {
    *replyLength = answer.m_length;
    return COS_OK;
  }
  // A short buffer fails with *replyLength left as given; an empty answer skips the copy.
  if (*replyLength < answer.m_length) return COS_ERR_BUFFER_TOO_SMALL;
  if (answer.m_length != 0) std::memcpy(reply, answer.m_inData, answer.m_length);
  *replyLength = answer.m_length;
  return COS_OK;
}
