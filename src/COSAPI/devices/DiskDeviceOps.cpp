/*
 * Implements the device-management steps that the disk families share, each one an exchange on a
 * DiskVendorChannel the caller passes in. Reads of the serial, the challenge and ISO sectors are
 * sent without a crypt record. Authentication answers and the boot-loader word are sent under the
 * crypt record the caller supplies. externalAuth chains getChallenge, generateAuthData and
 * innerExternalAuth, so the challenge the disk just issued is the one that gets answered.
 */
#include "DiskDeviceOps.h"

#include <cstring>
#include <vector>

#include "CmdSet_Marrow.h"
#include "COSCommon.h"
#include "DeviceSecrets.h"
#include "DiskHostAuth.h"
#include "CommUtil_Wipe.h"

namespace DiskDeviceOps {

namespace {
constexpr uint64_t kChallengeOffset = 32;
constexpr uint64_t kSector = DiskVendorChannel::kBlockLength;
// One byte of the serial field is kept free for the terminating NUL.
constexpr uint64_t kMaxSerial = sizeof(_COSAPI_DevInfo::serialNumber) - 1;
// The serial block is a length byte followed by data, so the data gets one byte less than the
// space before the trailer.
constexpr uint64_t kMaxSerialBlock = DiskVendorChannel::kTrailerOffset - 1;
}  // namespace

uint32_t readSerial(const DiskVendorChannel& channel, void* handle, const void* context, _COSAPI_DevInfo* info) {
  // Cleared first, so every failure below leaves an empty string.
  std::memset(info->serialNumber, 0, sizeof info->serialNumber);
  CmdSet_Marrow reply;
  uint32_t rc = channel.rawRead(handle, context, nullptr, DiskCdb::kReadSerial, reply);
  if (rc != COS_OK) return rc;
  if (reply.m_length < 1) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint64_t l = reply.m_inData[0];
  // Checked before the reply length, so an oversized length byte reports BUFFER_TOO_SMALL even
  // when the reply is also short.
  if (l > kMaxSerial) return COS_ERR_BUFFER_TOO_SMALL;
  if (reply.m_length < 1 + l) return COS_ERR_RECEIVE_DATA_INVALID;
  std::memcpy(info->serialNumber, reply.m_inData + 1, l);
  info->serialNumber[l] = 0;
  return COS_OK;
}

uint32_t getChallenge(const DiskVendorChannel& channel, void* handle, const void* context, uint8_t* out,
                      uint64_t* length) {
  if (out == nullptr || length == nullptr) return COS_ERR_ARGUMENTBAD;
  CmdSet_Marrow reply;
  uint32_t rc = channel.rawRead(handle, context, nullptr, DiskCdb::kReadChallenge, reply);
  if (rc != COS_OK) return rc;
  // The first test keeps the subtraction from wrapping; a *length of 0 succeeds once 32 bytes have
  // arrived, and nothing is copied.
  if (reply.m_length < kChallengeOffset || reply.m_length - kChallengeOffset < *length)
    return COS_ERR_RECEIVE_DATA_INVALID;
  if (*length != 0) std::memcpy(out, reply.m_inData + kChallengeOffset, *length);
  return COS_OK;
}

uint32_t generateAuthData(const SecretNames& names, uint64_t keyIndex, const uint8_t* challenge,
                          uint64_t challengeLength, uint8_t* out, uint64_t* outLength) {
  if (challenge == nullptr || out == nullptr || outLength == nullptr ||
      challengeLength != DiskHostAuth::kChallengeLength)
    return COS_ERR_ARGUMENTBAD;
  if (*outLength < DiskHostAuth::kAnswerLength) return COS_ERR_BUFFER_TOO_SMALL;
  // Checked after the buffer checks; the index selects authKey[0] or authKey[1].
  if (keyIndex > 1) return COS_ERR_ARGUMENTBAD;
  DeviceSecrets::Secret key;
  if (!DeviceSecrets::get(names.authKey[keyIndex], DiskHostAuth::kKeyLength, key)) return COS_ERR_CRYPTO_FAIL;
  return DiskHostAuth::generate(key.data(), challenge, challengeLength, out, outLength);
}

uint32_t innerExternalAuth(const DiskVendorChannel& channel, void* handle, const void* context,
                           const CmdCryptParam* crypt, uint64_t keyIndex, const uint8_t* data, uint64_t length) {
  if (data == nullptr || length > kMaxAuthData) return COS_ERR_ARGUMENTBAD;
  // Only the low byte of keyIndex reaches the command, and rawWrite pads the data out to a block.
  return channel.rawWrite(handle, context, crypt, DiskCdb::externalAuth(static_cast<uint8_t>(keyIndex & 0xFF)), data,
                          length);
}

uint32_t externalAuth(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                      const SecretNames& names, uint64_t keyIndex) {
  WipedBytes challenge, answer;
  // The buffers are sized to what DiskHostAuth requires, and length hands the full 32 bytes to
  // getChallenge as the read size.
  challenge.bytes.resize(DiskHostAuth::kChallengeLength);
  uint64_t length = challenge.bytes.size();
  uint32_t rc = getChallenge(channel, handle, context, challenge.bytes.data(), &length);
  if (rc != COS_OK) return rc;
  answer.bytes.resize(DiskHostAuth::kAnswerLength);
  uint64_t answerLength = answer.bytes.size();
  rc = generateAuthData(names, keyIndex, challenge.bytes.data(), length, answer.bytes.data(), &answerLength);
  if (rc != COS_OK) return rc;
  return innerExternalAuth(channel, handle, context, crypt, keyIndex, answer.bytes.data(), answerLength);
}

uint32_t diskToLoader(const DiskVendorChannel& channel, void* handle, const void* context, const CmdCryptParam* crypt,
                      const SecretNames& names) {
  DeviceSecrets::Secret word;
  if (!DeviceSecrets::get(names.loaderWord, kLoaderWordLength, word)) return COS_ERR_CRYPTO_FAIL;
  return channel.rawWrite(handle, context, crypt, DiskCdb::kBootLoader, word.data(), word.size());
}

uint32_t writeSN(const DiskVendorChannel& channel, void* handle, const void* context, const uint8_t* data,
                 uint64_t length) {
  if (data == nullptr) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> head;
  head.reserve(1 + kMaxSerialBlock);
  // The length byte holds the low 8 bits of the full length even when the data is cut, so a length
  // of 300 writes 0x2C.
  head.push_back(static_cast<uint8_t>(length & 0xFF));
  head.insert(head.end(), data, data + (length < kMaxSerialBlock ? length : kMaxSerialBlock));
  // trailerBlock puts the head at the start of the block and the fixed trailer at kTrailerOffset.
  const auto block = DiskVendorChannel::trailerBlock(head.data(), head.size());
  return channel.rawWrite(handle, context, nullptr, DiskCdb::kWriteSerial, block.data(), block.size());
}

uint32_t writeIso(const DiskVendorChannel& channel, void* handle, const void* context, uint64_t offset,
                  const uint8_t* data, uint64_t length) {
  // Only the offset must be sector-aligned; the length may end partway through a sector.
  if (data == nullptr || length == 0 || offset % kSector != 0) return COS_ERR_ARGUMENTBAD;
  const uint64_t sector = offset / kSector;
  // Rounds up, so a length of 2 * kSector + 1 gives 3 sectors.
  const uint64_t count = length / kSector + (length % kSector != 0);
  if (sector > UINT32_MAX) return COS_ERR_ARGUMENTBAD;
  // The limit is checked before the sector buffer is allocated, so an oversized length never
  // reaches the allocation.
  if (count > DiskVendorChannel::kMaxWriteSectors) return COS_ERR_BUFFER_TOO_SMALL;
  // The vector starts zeroed, so the tail of the last sector stays zero after the copy; count *
  // kSector is never below length.
  std::vector<uint8_t> sectors(count * kSector, 0x00);
  std::memcpy(sectors.data(), data, length);
  return channel.writeSectors(handle, context,
                              DiskCdb::writeIso(static_cast<uint32_t>(sector), static_cast<uint32_t>(count)),
                              sectors.data(), sectors.size());
}

uint32_t readIso(const DiskVendorChannel& channel, void* handle, const void* context, uint64_t offset,
                 uint8_t* buffer, const uint64_t* length) {
  if (length == nullptr || *length == 0) return COS_ERR_ARGUMENTBAD;
  // Unlike writeIso, the offset need not be aligned; its remainder is dropped, and the data read
  // starts at the sector boundary.
  const uint64_t sector = offset / kSector;
  const uint64_t count = *length / kSector + (*length % kSector != 0);
  if (sector > UINT32_MAX) return COS_ERR_ARGUMENTBAD;
  if (count > DiskVendorChannel::kMaxReadSectors) return COS_ERR_BUFFER_TOO_SMALL;
  CmdSet_Marrow reply;
  uint32_t rc = channel.rawRead(handle, context, nullptr,
                                DiskCdb::readIso(static_cast<uint32_t>(sector), static_cast<uint32_t>(count)), reply,
                                count * kSector);
  if (rc != COS_OK) return rc;
  if (reply.m_length < *length) return COS_ERR_RECEIVE_DATA_INVALID;
  if (buffer != nullptr) std::memcpy(buffer, reply.m_inData, *length);
  return COS_OK;
}

}  // namespace DiskDeviceOps
