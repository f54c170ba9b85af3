/*
 * Builds and parses the lock-module serial packets laid out in the header. wrapCmd and unwrapCmd
 * match the set's name against kNames and pass control to one routine per set. That routine either
 * composes a packet from a CmdSet_LockModule, passes bytes through, or appends a checksum to a
 * packet the caller built. Received packets go through checkedLength, which validates the length
 * field and checksum before any payload byte is read. The routines then hand slices of the input
 * to the set, and nothing is kept between calls.
 */
#include "CmdProtocal_SerialLockFPModule.h"

#include <cstring>
#include <vector>

#include "CmdSet_BinStream.h"
#include "CmdSet_LockModule.h"
#include "CmdSet_LockModuleBin.h"
#include "COSCommon.h"

namespace {

constexpr const char* kNames[] = {CmdSet_LockModule::NAME, CmdSet_BinStream::NAME, CmdSet_LockModuleBin::NAME};
// Indices into kNames as findCmdSet returns them; the enum order must match the array order, or
// sets are dispatched to the wrong routine.
enum { kLockModule, kBinStream, kLockModuleBin };

constexpr uint8_t kIdCommand = 0x01;
constexpr uint8_t kIdData = 0x02;
constexpr uint8_t kIdAck = 0x07;
constexpr uint8_t kIdEnd = 0x08;
// Largest value the two-byte L field can hold.
constexpr uint64_t kMaxL = 0xFFFF;

// Reads L from offsets 7 and 8, high byte first; callers must already have checked that at least 9
// bytes are present.
uint64_t lengthField(const uint8_t* in) { return (static_cast<uint64_t>(in[7]) << 8) | in[8]; }

/* L of a received packet, after checking that the packet holds L + 9 bytes
 * and its checksum is right. */
uint32_t checkedLength(const uint8_t* in, uint64_t inLength, uint64_t* l) {
  if (inLength < CmdProtocal_SerialLockFPModule::kHeaderLength) return COS_ERR_RECEIVE_DATA_INVALID;
  *l = lengthField(in);
  // An L below 2 cannot hold the two checksum bytes it counts, and an L + 9 beyond the received
  // bytes would put the checksum outside the input; e.g. with 12 bytes received, L = 3 passes and
  // L = 4 fails.
  if (*l < 2 || *l + CmdProtocal_SerialLockFPModule::kHeaderLength > inLength) return COS_ERR_RECEIVE_DATA_INVALID;
  // The checksum sits at offsets 7+L and 8+L, high byte first; for L = 3 these are offsets 10 and
  // 11, the last two bytes of a 12-byte packet.
  const uint16_t got = static_cast<uint16_t>((in[7 + *l] << 8) | in[8 + *l]);
  // The sum covers offsets 6 through 6+L: identifier, length field and payload, but not the sync
  // bytes or the address.
  if (got != CmdProtocal_SerialLockFPModule::checksum(in, 6, 7 + *l)) return COS_ERR_RECEIVE_DATA_INVALID;
  return COS_OK;
}

}  // namespace

uint16_t CmdProtocal_SerialLockFPModule::checksum(const uint8_t* bytes, uint64_t from, uint64_t to) {
  uint32_t sum = 0;
  // Bytes are summed in 32 bits and only the low 16 bits are kept, so carries past 0xFFFF are
  // dropped; e.g. bytes 01 00 03 20 sum to 0x0024.
  for (uint64_t i = from; i < to; ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum & 0xFFFF);
}

uint32_t CmdProtocal_SerialLockFPModule::getSyncByteLen(uint64_t* length) {
  if (length == nullptr) return COS_ERR_ARGUMENTBAD;
  *length = sizeof(m_sync);
  return COS_OK;
}

uint32_t CmdProtocal_SerialLockFPModule::checkSyncBytes(const uint8_t* bytes, uint64_t length) {
  if (bytes == nullptr || length < sizeof(m_sync)) return COS_ERR_ARGUMENTBAD;
  // A mismatch returns ARGUMENTBAD, not RECEIVE_DATA_INVALID, as the header declares.
  return std::memcmp(bytes, m_sync, sizeof(m_sync)) == 0 ? COS_OK : COS_ERR_ARGUMENTBAD;
}

uint32_t CmdProtocal_SerialLockFPModule::wrapCmd(const CmdCryptParam*, const ProtocalParam*, const CmdSet* request,
                                                 uint8_t* out, uint64_t* outLength) {
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  // A result that matches no enum value falls to default.
  switch (findCmdSet(request, kNames, sizeof(kNames) / sizeof(kNames[0]))) {
    case kLockModule: return wrapCmd_LockModule(request, out, outLength);
    case kBinStream: return wrapCmd_BinStream(request, out, outLength);
    case kLockModuleBin: return wrapCmd_LockModuleBin(request, out, outLength);
    default: return COS_ERR_CMDSET_NOT_SUPPORT;
  }
}

uint32_t CmdProtocal_SerialLockFPModule::unwrapCmd(const CmdCryptParam*, const ProtocalParam*, const uint8_t* in,
                                                   uint64_t inLength, CmdSet* reply) {
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  switch (findCmdSet(reply, kNames, sizeof(kNames) / sizeof(kNames[0]))) {
    case kLockModule: return unwrapCmd_LockModule(in, inLength, reply);
    case kBinStream: return unwrapCmd_BinStream(in, inLength, reply);
    case kLockModuleBin: return unwrapCmd_LockModuleBin(in, inLength, reply);
    default: return COS_ERR_CMDSET_NOT_SUPPORT;
  }
}

uint32_t CmdProtocal_SerialLockFPModule::wrapCmd_LockModule(const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  const auto* set = dynamic_cast<const CmdSet_LockModule*>(request);
  if (set == nullptr || outLength == nullptr) return COS_ERR_ARGUMENTBAD;
  uint8_t identifier = 0;
  bool withCode = false;
  // Command and acknowledgement packets carry a code byte before the data; data and end-of-data
  // packets carry data only.
  switch (set->m_packageType) {
    case CmdSet_LockModule::PACKAGE_COMMAND: identifier = kIdCommand; withCode = true; break;
    case CmdSet_LockModule::PACKAGE_DATA: identifier = kIdData; break;
    case CmdSet_LockModule::PACKAGE_END_OF_DATA: identifier = kIdEnd; break;
    case CmdSet_LockModule::PACKAGE_ACK: identifier = kIdAck; withCode = true; break;
    default: return COS_ERR_NOT_SUPPORTED;
  }
  const uint64_t payload = (withCode ? 1 : 0) + set->m_data.size();
  // L counts the payload plus the two checksum bytes and must fit 16 bits; e.g. a command with 5
  // data bytes has a payload of 6, L = 8 and a 17-byte packet.
  if (payload + 2 > kMaxL) return COS_ERR_ARGUMENTBAD;
  const uint64_t l = payload + 2;

  std::vector<uint8_t> packet;
  packet.reserve(l + kHeaderLength);
  // Header order is sync, the 4 address bytes, the identifier, then L high and low, which gives 9
  // bytes before the payload.
  packet.insert(packet.end(), m_sync, m_sync + sizeof(m_sync));
  packet.insert(packet.end(), set->m_address, set->m_address + 4);
  packet.push_back(identifier);
  packet.push_back(static_cast<uint8_t>(l >> 8));
  packet.push_back(static_cast<uint8_t>(l & 0xFF));
  if (withCode) packet.push_back(set->m_code);
  packet.insert(packet.end(), set->m_data.begin(), set->m_data.end());
  // Summing from offset 6 to the last payload byte matches what checkedLength verifies on receipt.
  const uint16_t sum = checksum(packet.data(), 6, packet.size());
  packet.push_back(static_cast<uint8_t>(sum >> 8));
  packet.push_back(static_cast<uint8_t>(sum & 0xFF));
  return deliverFrame(packet.data(), packet.size(), out, outLength);
}

uint32_t CmdProtocal_SerialLockFPModule::wrapCmd_BinStream(const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  const auto* set = dynamic_cast<const CmdSet_BinStream*>(request);
  if (set == nullptr || outLength == nullptr) return COS_ERR_ARGUMENTBAD;
  // An empty stream may have no data pointer; a non-empty one must have one.
  if (set->m_dataLen != 0 && set->m_data == nullptr) return COS_ERR_ARGUMENTBAD;
  return deliverFrame(set->m_data, set->m_dataLen, out, outLength);
}

uint32_t CmdProtocal_SerialLockFPModule::wrapCmd_LockModuleBin(const CmdSet* request, uint8_t* out,
                                                               uint64_t* outLength) {
  const auto* set = dynamic_cast<const CmdSet_LockModuleBin*>(request);
  if (set == nullptr || outLength == nullptr) return COS_ERR_ARGUMENTBAD;
  // The caller's bytes must already hold at least the 9 header bytes (sync, address, identifier,
  // length); only the checksum is appended, computed from offset 6.
  if (set->m_data == nullptr || set->m_dataLen <= 8) return COS_ERR_ARGUMENTBAD;
  std::vector<uint8_t> packet(set->m_data, set->m_data + set->m_dataLen);
  const uint16_t sum = checksum(packet.data(), 6, packet.size());
  packet.push_back(static_cast<uint8_t>(sum >> 8));
  packet.push_back(static_cast<uint8_t>(sum & 0xFF));
  return deliverFrame(packet.data(), packet.size(), out, outLength);
}

uint32_t CmdProtocal_SerialLockFPModule::unwrapCmd_LockModule(const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  if (in == nullptr) return COS_ERR_ARGUMENTBAD;
  // A packet with a code byte and no data is 12 bytes; 10 bytes or fewer are refused before the
  // sync bytes are compared.
  if (inLength <= 10) return COS_ERR_RECEIVE_DATA_INVALID;
  auto* set = dynamic_cast<CmdSet_LockModule*>(reply);
  if (set == nullptr) return COS_ERR_ARGUMENTBAD;
  if (std::memcmp(in, m_sync, sizeof(m_sync)) != 0) return COS_ERR_RECEIVE_DATA_INVALID;
  uint64_t l = 0;
  const uint32_t rc = checkedLength(in, inLength, &l);
  if (rc != COS_OK) return rc;

  CmdSet_LockModule::_PackageType type;
  uint8_t code = 0;
  const uint8_t* data;
  uint64_t dataLength;
  // The identifier at offset 6 decides whether offset 9 is a code byte.
  switch (in[6]) {
    case kIdCommand:
    case kIdAck:
      // With L = 2 the payload is empty, so a command or acknowledgement would have no code byte.
      if (l < 3) return COS_ERR_RECEIVE_DATA_INVALID; /* no room for the code byte */
      type = in[6] == kIdCommand ? CmdSet_LockModule::PACKAGE_COMMAND : CmdSet_LockModule::PACKAGE_ACK;
      code = in[9];
      data = in + 10;
      // L minus the code byte and the two checksum bytes; e.g. L = 8 puts the code at offset 9 and
      // 5 data bytes at offsets 10 to 14.
      dataLength = l - 3;
      break;
    case kIdData:
    case kIdEnd:
      type = in[6] == kIdData ? CmdSet_LockModule::PACKAGE_DATA : CmdSet_LockModule::PACKAGE_END_OF_DATA;
      data = in + 9;
      dataLength = l - 2;
      break;
    default: return COS_ERR_RECEIVE_DATA_INVALID;
  }
  // in + 2 points at the four address bytes; both it and data point into the received buffer.
  return set->compose_package(type, in + 2, code, data, dataLength);
}

uint32_t CmdProtocal_SerialLockFPModule::unwrapCmd_BinStream(const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  if (in == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  if (inLength < kHeaderLength) return COS_ERR_RECEIVE_DATA_INVALID;
  // Only the length field is checked here, not the sync bytes or the checksum; the whole packet of
  // L + 9 bytes is stored, including its checksum, and any bytes after it are dropped.
  const uint64_t total = lengthField(in) + kHeaderLength;
  if (total > inLength) return COS_ERR_RECEIVE_DATA_INVALID;
  return reply->storeReplyData(in, total);
}

uint32_t CmdProtocal_SerialLockFPModule::unwrapCmd_LockModuleBin(const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  // Fewer than 11 bytes gives ARGUMENTBAD here, not RECEIVE_DATA_INVALID.
  if (in == nullptr || reply == nullptr || inLength < 11) return COS_ERR_ARGUMENTBAD;
  uint64_t l = 0;
  const uint32_t rc = checkedLength(in, inLength, &l);
  if (rc != COS_OK) return rc;
  // L + 7 is the packet without its two checksum bytes; e.g. L = 3 stores 10 of 12 bytes.
  return reply->storeReplyData(in, l + 7);
}
