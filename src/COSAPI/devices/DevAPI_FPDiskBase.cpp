/*
 * Device management for a fingerprint disk driven through the m_channel vendor channel inherited
 * from DiskLink. Most operations first call ready(). They then send a Marrow command through
 * marrow(), send a raw block through m_channel, or delegate to DiskDeviceOps with kSecrets.
 * m_crypt is fixed in the constructor: the channel's own record when crypted, otherwise null, and
 * it goes with the Marrow, connect and authentication exchanges. initdevice sets up the transport
 * mutex and sends the connect block; that block sets m_connected, which tells uninitdevice to send
 * the disconnect block.
 */
#include "DevAPI_FPDiskBase.h"

#include <cstring>
#include <new>

#include "BaseAPIEx_PloverKO.h"
#include "CmdSet_Marrow.h"
#include "COSCommon.h"
#include "CommUtil_Time.h"

namespace {

constexpr uint32_t kBitSerial = COSAPI_DEVINFO_SN;
constexpr uint32_t kBitVersion = COSAPI_DEVINFO_VERSION;
constexpr uint32_t kBitText = COSAPI_DEVINFO_TEXT;
constexpr uint32_t kBitDiskInfo = COSAPI_DEVINFO_SERIALTEXT;
constexpr uint32_t kBitIdentification = COSAPI_DEVINFO_DISKINFO;

constexpr uint8_t kCmdFormat = 0x55;
constexpr uint8_t kCmdDiskInfo = 0x7E;
constexpr uint8_t kCmdText = 0x7F;

constexpr uint64_t kIdentOffset = 4;
constexpr uint64_t kIdentChars = sizeof(_COSAPI_DevInfo::diskInfo);
constexpr uint64_t kMaxDiskInfo = 32;

}  // namespace

// m_channel belongs to the DiskLink base, which is constructed before m_crypt, so own() can
// already be taken here.
DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_PloverKO* transport, bool crypted)
    : DiskLink(transport), m_crypt(crypted ? m_channel.own() : nullptr) {}

DevAPI_FPDiskBase::~DevAPI_FPDiskBase() = default;


uint32_t DevAPI_FPDiskBase::marrow(void* handle, const void* context, uint8_t code, CmdSet_Marrow& reply) {
  // A Marrow command with no payload under m_crypt; the caller parses the reply.
  return m_channel.command(handle, context, m_crypt, code, nullptr, 0, reply);
}

uint32_t DevAPI_FPDiskBase::getSupportedDevInfo(uint32_t* maskOut) {
  if (maskOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *maskOut = supportedMask();
  return COS_OK;
}

uint32_t DevAPI_FPDiskBase::getDeviceInfo(void* handle, const void* context, uint32_t mask, _COSAPI_DevInfo* info) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (info == nullptr) return COS_ERR_ARGUMENTBAD;
  // Any requested bit outside the mask is refused before any exchange.
  if (mask & ~supportedMask()) return COS_ERR_NOT_SUPPORTED;
  // Fields are filled in this order, and the first failure returns at once, leaving earlier fields
  // already written.
  if ((mask & kBitSerial) && (rc = DiskDeviceOps::readSerial(m_channel, handle, context, info)) != COS_OK) return rc;
  // The version and kBitIdentification share one raw identification read.
  if ((mask & (kBitVersion | kBitIdentification)) &&
      (rc = readIdentification(handle, context, mask, info)) != COS_OK)
    return rc;
  if ((mask & kBitText) && (rc = readText(handle, context, info)) != COS_OK) return rc;
  if ((mask & kBitDiskInfo) && (rc = readDiskInfo(handle, context, info)) != COS_OK) return rc;
  return COS_OK;
}

uint32_t DevAPI_FPDiskBase::readIdentification(void* handle, const void* context, uint32_t mask,
                                               _COSAPI_DevInfo* info) {
  // Cleared before the read, so a failed or short read leaves the field zeroed rather than stale.
  if (mask & kBitIdentification) std::memset(info->diskInfo, 0, sizeof info->diskInfo);
  CmdSet_Marrow reply;
  uint32_t rc = m_channel.rawRead(handle, context, nullptr, DiskCdb::kReadIdentification, reply);
  if (rc != COS_OK) return rc;
  // The version alone needs only the 4-byte word; the identification also needs 2 reply bytes per
  // character. Example: a 24-byte field needs 4 + 48 = 52 bytes.
  const uint64_t needed = (mask & kBitIdentification) ? kIdentOffset + 2 * kIdentChars : kIdentOffset;
  if (reply.m_length < needed) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint8_t* a = reply.m_inData;
  if (mask & kBitVersion) {
    // The word is assembled as little-endian and then copied in host byte order. Example: bytes 01
    // 02 03 04 give 0x04030201.
    const uint32_t word = static_cast<uint32_t>(a[0]) | static_cast<uint32_t>(a[1]) << 8 |
                          static_cast<uint32_t>(a[2]) << 16 | static_cast<uint32_t>(a[3]) << 24;
    std::memcpy(info->version, &word, sizeof word);
  }
  if (mask & kBitIdentification) {
    // Takes the first byte of each two-byte unit, starting at offset 4.
    for (uint64_t i = 0; i < kIdentChars; ++i) info->diskInfo[i] = a[kIdentOffset + 2 * i];
  }
  return COS_OK;
}

uint32_t DevAPI_FPDiskBase::readText(void* handle, const void* context, _COSAPI_DevInfo* info) {
  CmdSet_Marrow reply;
  uint32_t rc = marrow(handle, context, kCmdText, reply);
  if (rc != COS_OK) return rc;
  // The NUL search is bounded both by the reply length and by the text field.
  const uint64_t limit = reply.m_length < sizeof info->text ? reply.m_length : sizeof info->text;
  const void* nul = std::memchr(reply.m_inData, 0, limit);
  uint64_t n = nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - reply.m_inData) : limit;
  // n equal to the field size means no NUL fitted, which would leave no room for a terminator.
  // Example: a 10-byte reply without a NUL gives n = 10 and is accepted, and the memset supplies
  // the terminator.
  if (n >= sizeof info->text) return COS_ERR_RECEIVE_DATA_INVALID;
  std::memset(info->text, 0, sizeof info->text);
  std::memcpy(info->text, reply.m_inData, n);
  return COS_OK;
}

uint32_t DevAPI_FPDiskBase::readDiskInfo(void* handle, const void* context, _COSAPI_DevInfo* info) {
  CmdSet_Marrow reply;
  uint32_t rc = marrow(handle, context, kCmdDiskInfo, reply);
  if (rc != COS_OK) return rc;
  // The length is refused before serialText is cleared, so on a refusal the field keeps its old
  // contents.
  if (reply.m_length > kMaxDiskInfo) return COS_ERR_BUFFER_TOO_SMALL;
  std::memset(info->serialText, 0, sizeof info->serialText);
  std::memcpy(info->serialText, reply.m_inData, reply.m_length);
  return COS_OK;
}

uint32_t DevAPI_FPDiskBase::formatDevice(void* handle, const void* context, uint8_t, const uint8_t*, uint64_t) {
  // Mode and data are ignored. format is called directly instead of the virtual shuffle, so a
  // subclass that overrides shuffle still formats here.
  return format(handle, context);
}

uint32_t DevAPI_FPDiskBase::shuffle(void* handle, const void* context) { return format(handle, context); }

uint32_t DevAPI_FPDiskBase::format(void* handle, const void* context) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  CmdSet_Marrow reply;
  return marrow(handle, context, kCmdFormat, reply);
}

uint32_t DevAPI_FPDiskBase::sendChannelBlock(void* handle, const void* context, uint8_t first, uint8_t second) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  const uint8_t block[2] = {first, second};
  // The two-byte block goes under m_crypt; connect and disconnect pass the same two bytes in
  // opposite order.
  return m_channel.rawWrite(handle, context, m_crypt, DiskCdb::kConnect, block, sizeof block);
}

uint32_t DevAPI_FPDiskBase::connectThirdParty(void* handle, const void* context) {
  const uint32_t rc = sendChannelBlock(handle, context, 0xAA, 0x55);
  // The flag records only that the block was sent without error.
  if (rc == COS_OK) m_connected = true;
  return rc;
}

uint32_t DevAPI_FPDiskBase::disconnectThirdParty(void* handle, const void* context) {
  const uint32_t rc = sendChannelBlock(handle, context, 0x55, 0xAA);
  if (rc == COS_OK) m_connected = false;
  return rc;
}

uint32_t DevAPI_FPDiskBase::initdevice(void* handle, const void* context, const uint8_t* devName,
                                       uint64_t nameLength) {
  if (m_channel.transport() == nullptr) return COS_ERR_BASEAPI_INVALID;
  uint32_t rc = m_channel.transport()->initCommunicateMutex(devName, nameLength);
  if (rc != COS_OK) return rc;
  return connectAndSettle(handle, context);
}

uint32_t DevAPI_FPDiskBase::connectAndSettle(void* handle, const void* context) {
  const uint32_t rc = connectThirdParty(handle, context);
  if (rc != COS_OK) return rc;
  // The pause length comes from m_settleMs, which setSettleMs can change.
  CommUtil_Sleep(static_cast<int32_t>(m_settleMs));
  return COS_OK;
}

uint32_t DevAPI_FPDiskBase::uninitdevice(void* handle, const void* context) {
  if (m_connected) {
    (void)disconnectThirdParty(handle, context);
    m_connected = false;
  }
  return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_FPDiskBase::clearCOS(void* handle, const void* context) { return diskToLoader(handle, context); }

uint32_t DevAPI_FPDiskBase::diskToLoader(void* handle, const void* context) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::diskToLoader(m_channel, handle, context, m_crypt, kSecrets);
}

uint32_t DevAPI_FPDiskBase::getChallenge(void* handle, const void* context, uint8_t* buffer, uint64_t* length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::getChallenge(m_channel, handle, context, buffer, length);
}

uint32_t DevAPI_FPDiskBase::generateAuthData(uint64_t keyIndex, const uint8_t* challenge, uint64_t challengeLength,
                                             uint8_t* out, uint64_t* outLength) {
  // Computed from kSecrets without any exchange and without a ready() check.
  return DiskDeviceOps::generateAuthData(kSecrets, keyIndex, challenge, challengeLength, out, outLength);
}

uint32_t DevAPI_FPDiskBase::innerExternalAuth(void* handle, const void* context, uint64_t keyIndex,
                                              const uint8_t* data, uint64_t length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::innerExternalAuth(m_channel, handle, context, m_crypt, keyIndex, data, length);
}

uint32_t DevAPI_FPDiskBase::externalAuth(void* handle, const void* context, uint64_t value) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  // Only the low byte of value becomes the key index. Example: 0x0101 passes 0x01.
  return DiskDeviceOps::externalAuth(m_channel, handle, context, m_crypt, kSecrets, value & 0xFF);
}

uint32_t DevAPI_FPDiskBase::writeISO(void* handle, const void* context, uint64_t value, const uint8_t* data,
                                     uint64_t length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  // Unlike the authentication calls, the ISO transfers get no crypt record.
  return DiskDeviceOps::writeIso(m_channel, handle, context, value, data, length);
}

uint32_t DevAPI_FPDiskBase::readISO(void* handle, const void* context, uint64_t value, uint8_t* buffer,
                                    uint64_t* length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  return DiskDeviceOps::readIso(m_channel, handle, context, value, buffer, length);
}
