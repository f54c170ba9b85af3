/*
 * Drives a Plover disk over the vendor channel held by DiskLink (m_channel), using plain raw reads
 * and writes by fixed command blocks and Marrow commands under the channel's own key. Opening
 * fetches the disk's random number, reverses it and uses it as the AES-256 ECB key that enciphers
 * a block built from three device secrets, then sends the connect block. m_connected records a
 * successful connect so that uninitdevice sends the disconnect block only then. Each device
 * operation first returns any failure of ready(), then checks its own arguments.
 */
#include "DevAPI_PloverDisk.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "BaseAPIEx_Plover.h"
#include "CmdCryptParam.h"
#include "CmdSet_Marrow.h"
#include "COSCommon.h"
#include "DeviceSecrets.h"
#include "CommUtil_Wipe.h"

namespace {

// Raw command blocks for the random read, the authentication write and the disk-information read;
// they differ only in their first two bytes.
constexpr DiskCdb::Cdb kRandom = {0x3C, 0x06, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
constexpr DiskCdb::Cdb kDevAuth = {0x3B, 0x07, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};
constexpr DiskCdb::Cdb kDiskInfo = {0x3C, 0x05, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F, 0};

constexpr uint8_t kCmdFormat = 0x55;
constexpr uint8_t kCmdSerial = 0x7E;
constexpr uint8_t kCmdText = 0x7F;

// The random number starts 2 bytes into the raw reply, so a reply must hold at least 2 + 32 = 34
// bytes.
constexpr uint64_t kRandomOffset = 2;
// Layout of the authentication block: the 18-byte marker at offset 0, the single byte at 32 and
// the 10-byte word at 33..42, every other byte zero.
constexpr uint64_t kMarkerLength = 18, kByteAt = 32, kWordAt = 33, kWordLength = 10;
constexpr uint64_t kMaxSerial = 32;
// getDiskInfo reads bytes 0..47: two 16-bit numbers, then three text runs of 8, 16 and 20 bytes (4
// + 8 + 16 + 20 = 48).
constexpr uint64_t kDiskInfoLength = 48;

constexpr const char* kMarker = "plover.auth_marker";
constexpr const char* kByte = "plover.auth_byte";
constexpr const char* kWord = "plover.auth_word";

bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Clears the whole field, then copies at most fieldSize - 1 bytes, so the text always ends in NUL
// and longer input is cut; e.g. 20 bytes into a 16-byte field keep the first 15. fieldSize must be
// at least 1.
void copyText(char* field, size_t fieldSize, const uint8_t* from, size_t length) {
  std::memset(field, 0, fieldSize);
  std::memcpy(field, from, std::min(length, fieldSize - 1));
}

}  // namespace

DevAPI_PloverDisk::DevAPI_PloverDisk(BaseAPIEx_Plover* transport)
    : DiskLink(transport) {}

DevAPI_PloverDisk::~DevAPI_PloverDisk() = default;

uint32_t DevAPI_PloverDisk::getSupportedDevInfo(uint32_t* maskOut) {
  if (maskOut == nullptr) return COS_ERR_ARGUMENTBAD;
  *maskOut = kSupportedMask;
  return COS_OK;
}

// The mask is checked against 0x18 before anything is sent. The version is read first, so a serial
// failure leaves the version already written.
uint32_t DevAPI_PloverDisk::getDeviceInfo(void* handle, const void* context, uint32_t mask,
                                          _COSAPI_DevInfo* info) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (info == nullptr) return COS_ERR_ARGUMENTBAD;
  if (mask & ~kSupportedMask) return COS_ERR_NOT_SUPPORTED;
  if (mask & COSAPI_DEVINFO_VERSION) {
    CmdSet_Marrow reply;
    rc = m_channel.command(handle, context, m_channel.own(), kCmdText, nullptr, 0, reply);
    if (rc != COS_OK) return rc;
    // The text ends at its first NUL or with the reply data.
    const uint8_t* t = reply.m_inData;
    const uint64_t n = static_cast<uint64_t>(std::find(t, t + reply.m_length, 0) - t);
    // p stays n when no "-v" is found, which makes the p + 5 >= n test below reject the reply.
    uint64_t p = n;
    for (uint64_t i = 0; i + 1 < n; ++i) {
      if (t[i] == '-' && t[i + 1] == 'v') {
        p = i;
        break;
      }
    }
    // The four characters after "-v" must exist, and the 1st, 3rd and 4th must be digits. For
    // example, "FW-v1.23" (n = 8) gives p = 2 and version 1, 0, 2, 3; the second character is not
    // checked.
    if (p + 5 >= n || !digit(t[p + 2]) || !digit(t[p + 4]) || !digit(t[p + 5])) return COS_ERR_RECEIVE_DATA_INVALID;
    info->version[0] = static_cast<uint8_t>(t[p + 2] - '0');
    info->version[1] = 0;
    info->version[2] = static_cast<uint8_t>(t[p + 4] - '0');
    info->version[3] = static_cast<uint8_t>(t[p + 5] - '0');
  }
  if (mask & COSAPI_DEVINFO_SN) {
    CmdSet_Marrow reply;
    rc = m_channel.command(handle, context, m_channel.own(), kCmdSerial, nullptr, 0, reply);
    if (rc != COS_OK) return rc;
    // A serial longer than 32 bytes fails before the field is touched; a shorter one is
    // zero-padded by the memset.
    if (reply.m_length > kMaxSerial) return COS_ERR_BUFFER_TOO_SMALL;
    std::memset(info->serialNumber, 0, sizeof info->serialNumber);
    std::memcpy(info->serialNumber, reply.m_inData, reply.m_length);
  }
  return COS_OK;
}

// The mode and data arguments are ignored: Marrow 55 goes out with no data and its result is
// returned.
uint32_t DevAPI_PloverDisk::formatDevice(void* handle, const void* context, uint8_t, const uint8_t*, uint64_t) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  CmdSet_Marrow reply;
  return m_channel.command(handle, context, m_channel.own(), kCmdFormat, nullptr, 0, reply);
}

// The disk is read even when out is null, so a length query costs one raw read. No crypt parameter
// is passed, so the answer travels plain.
uint32_t DevAPI_PloverDisk::genRandom(void* handle, const void* context, uint8_t* out, uint64_t* length) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (length == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_Marrow reply;
  rc = m_channel.rawRead(handle, context, nullptr, kRandom, reply);
  if (rc != COS_OK) return rc;
  // The reply size is checked before the size query, so a short answer fails both kinds of call.
  if (reply.m_length < kRandomOffset + kRandomLength) return COS_ERR_RECEIVE_DATA_INVALID;
  if (out == nullptr) {
    *length = kRandomLength;
    return COS_OK;
  }
  // A short buffer leaves *length unchanged.
  if (*length < kRandomLength) return COS_ERR_BUFFER_TOO_SMALL;
  std::memcpy(out, reply.m_inData + kRandomOffset, kRandomLength);
  *length = kRandomLength;
  return COS_OK;
}

// The key is checked only by its length (32 to 128 bytes). Failure to fetch any of the three
// secrets answers CRYPTO_FAIL before anything is sent.
uint32_t DevAPI_PloverDisk::devAuth(void* handle, const void* context, const uint8_t* key, uint64_t keyLength) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (key == nullptr || keyLength < kMinKey || keyLength > kMaxKey) return COS_ERR_ARGUMENTBAD;
  DeviceSecrets::Secret marker, byte, word;
  if (!DeviceSecrets::get(kMarker, kMarkerLength, marker) || !DeviceSecrets::get(kByte, 1, byte) ||
      !DeviceSecrets::get(kWord, kWordLength, word))
    return COS_ERR_CRYPTO_FAIL;
  CmdCryptParam crypt;  // wipes its key when it goes away
  if ((rc = crypt.setKey(key, keyLength)) != COS_OK) return rc;
  crypt.m_algorithm = CmdCryptParam::ALG_AES256;
  crypt.m_mode = CmdCryptParam::MODE_ECB;
  WipedBytes block;
  // Starting all zero leaves the gaps between and after the three parts zero.
  block.bytes.assign(DiskVendorChannel::kBlockLength, 0x00);
  std::memcpy(block.bytes.data(), marker.data(), kMarkerLength);
  block.bytes[kByteAt] = byte.data()[0];
  std::memcpy(block.bytes.data() + kWordAt, word.data(), kWordLength);
  // The raw write carries crypt, so the block is enciphered under the given key with AES-256 ECB.
  return m_channel.rawWrite(handle, context, &crypt, kDevAuth, block.bytes.data(), block.bytes.size());
}

// Sends two bytes through the connect command under the channel's own key; connect and disconnect
// differ only in byte order (AA 55 against 55 AA).
uint32_t DevAPI_PloverDisk::channelBlock(void* handle, const void* context, uint8_t first, uint8_t second) {
  const uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  const uint8_t block[2] = {first, second};
  return m_channel.rawWrite(handle, context, m_channel.own(), DiskCdb::kConnect, block, sizeof block);
}

uint32_t DevAPI_PloverDisk::connectThirdParty(void* handle, const void* context) {
  const uint32_t rc = channelBlock(handle, context, 0xAA, 0x55);
  // m_connected changes only when the block was accepted; disconnectThirdParty follows the same
  // rule.
  if (rc == COS_OK) m_connected = true;
  return rc;
}

uint32_t DevAPI_PloverDisk::disconnectThirdParty(void* handle, const void* context) {
  const uint32_t rc = channelBlock(handle, context, 0x55, 0xAA);
  if (rc == COS_OK) m_connected = false;
  return rc;
}

uint32_t DevAPI_PloverDisk::initdevice(void* handle, const void* context, const uint8_t* devName,
                                       uint64_t nameLength) {
  // Checks the transport directly rather than through ready(), and sets up the communication lock
  // before any exchange.
  if (m_channel.transport() == nullptr) return COS_ERR_BASEAPI_INVALID;
  uint32_t rc = m_channel.transport()->initCommunicateMutex(devName, nameLength);
  if (rc != COS_OK) return rc;
  {
    // The block's parts must all be set before the disk is asked anything.
    DeviceSecrets::Secret marker, byte, word;
    // The secrets are fetched only to show they exist and are dropped at the end of the scope. A
    // missing one answers DEV_AUTH_FAIL, not devAuth's CRYPTO_FAIL, and nothing reaches the disk.
    if (!DeviceSecrets::get(kMarker, kMarkerLength, marker) || !DeviceSecrets::get(kByte, 1, byte) ||
        !DeviceSecrets::get(kWord, kWordLength, word))
      return COS_ERR_DEV_AUTH_FAIL;
  }
  WipedBytes random;
  random.bytes.resize(kRandomLength);
  uint64_t length = kRandomLength;
  rc = genRandom(handle, context, random.bytes.data(), &length);
  if (rc != COS_OK) return rc;
  // The random number is reversed byte for byte before it becomes the key; e.g. 01 02 .. 20
  // becomes 20 .. 02 01.
  std::reverse(random.bytes.begin(), random.bytes.end());
  // Any devAuth failure, whatever its code, becomes DEV_AUTH_FAIL and the connect block is not
  // sent.
  if (devAuth(handle, context, random.bytes.data(), random.bytes.size()) != COS_OK) return COS_ERR_DEV_AUTH_FAIL;
  return connectThirdParty(handle, context);
}

uint32_t DevAPI_PloverDisk::uninitdevice(void* handle, const void* context) {
  // The disconnect goes out only after a successful connect. Its result is ignored and m_connected
  // is cleared either way, so the base teardown always runs.
  if (m_connected) {
    (void)disconnectThirdParty(handle, context);
    m_connected = false;
  }
  return DevAPI::uninitdevice(handle, context);
}

uint32_t DevAPI_PloverDisk::getDiskInfo(void* handle, const void* context, _Plover_DiskInfo* info) {
  uint32_t rc = ready();
  if (rc != COS_OK) return rc;
  if (info == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_Marrow reply;
  rc = m_channel.rawRead(handle, context, m_channel.own(), kDiskInfo, reply);
  if (rc != COS_OK) return rc;
  // Answers under 48 bytes are rejected before any field of info is written.
  if (reply.m_length < kDiskInfoLength) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint8_t* a = reply.m_inData;
  // Little-endian 16-bit values: bytes 34 12 give 0x1234.
  info->number1 = static_cast<uint16_t>(a[0] | a[1] << 8);
  info->number2 = static_cast<uint16_t>(a[2] | a[3] << 8);
  copyText(info->text1, sizeof info->text1, a + 4, 8);
  copyText(info->text2, sizeof info->text2, a + 12, 16);
  copyText(info->text3, sizeof info->text3, a + 28, 20);
  return COS_OK;
}
