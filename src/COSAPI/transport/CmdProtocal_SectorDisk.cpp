/*
 * Builds and reads the 512-byte sector packets of the disk links. wrapCmd always emits the command
 * block's length byte and the block itself, taken from ProtocalParam_SafeDisk. Only in the write
 * direction does it append a packet. That packet comes from buildPacket (header, payload, CRC,
 * trailer), from buildStreamPacket, or, for raw Marrow, from the data alone, and cipher enciphers
 * it in place when a record is given. unwrapCmd deciphers a copy of the reply, checks for the idle
 * marker, the length and the CRC, then fills the reply by set. The two constructor flags decide
 * whether UKEYBIN is carried and whether Marrow is checked strictly.
 */
#include "CmdProtocal_SectorDisk.h"

#include <cstring>
#include <vector>

#include "CmdCryptParam.h"
#include "CmdSet_Apdu.h"
#include "CmdSet_BinStream.h"
#include "CmdSet_Marrow.h"
#include "CmdSet_UKey.h"
#include "CmdSet_UKeyBin.h"
#include "CmdSet_UKeyEx.h"
#include "COSCommon.h"
#include "CommUtil_Cipher.h"
#include "CommUtil_Wipe.h"
#include "ProtocalParam_SafeDisk.h"

namespace {

// UKEYBIN must stay last: which() passes a count of 4 when m_ukeyBin is false, and that cuts
// exactly this entry from the search.
enum Kind { kMarrow = 0, kUKey = 1, kUKeyEx = 2, kBinStream = 3, kUKeyBin = 4 };
constexpr const char* kNames[] = {CmdSet_Marrow::NAME, CmdSet_UKey::NAME, CmdSet_UKeyEx::NAME, CmdSet_BinStream::NAME,
                                  CmdSet_UKeyBin::NAME};

constexpr uint8_t kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
constexpr uint8_t kIdle[4] = {0x00, 0xD0, 0x00, 0x01};
// Reply payloads start at offset 8, and their length N is read from offsets 6 and 7.
constexpr uint64_t kReplyHeader = 8;
constexpr uint64_t kCrcLength = 2;

// Writes only the low 16 bits; callers check the range first.
void putBe16(uint8_t* p, uint64_t value) {
  p[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
  p[1] = static_cast<uint8_t>(value & 0xFF);
}

/* AES-256-ECB without padding over `data` in place. */
uint32_t cipher(const CmdCryptParam* crypt, WipedVector& data, bool encrypt) {
  if (crypt->m_key == nullptr || crypt->m_keyLen < CmdProtocal_SectorDisk::kKeyLength) return COS_ERR_ARGUMENTBAD;
  WipedBytes result;
  result.bytes.resize(data.size());
  uint64_t length = result.bytes.size();
  // AES-ECB without padding must return exactly as many bytes as it was given. Any other length is
  // treated as a cipher failure before data is overwritten.
  const uint32_t rc = CommUtil_aes256_ecb(crypt->m_key, data.data(), data.size(), result.bytes.data(), &length, 0,
                                          encrypt ? 1 : 0);
  if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
  if (length != data.size()) return COS_ERR_CRYPTO_FAIL;
  std::memcpy(data.data(), result.bytes.data(), length);
  return COS_OK;
}

/* The 512-byte packet around `payload` (first=command byte) or around a
 * caller's stream. */
uint32_t buildPacket(uint8_t command, const uint8_t* payload, uint64_t n, WipedVector& packet) {
  // With n = 496, the CRC lands at offsets 506 and 507 and the trailer starts at 508, which fills
  // the packet exactly. n = 497 is refused.
  if (n + 10 > 0xFFFF || n > CmdProtocal_SectorDisk::kMaxPayload) return COS_ERR_DATA_LEN_ERROR;
  // The zero fill supplies byte 4, bytes 6 and 7, and the gap before the trailer.
  packet.assign(CmdProtocal_SectorDisk::kPacketLength, 0x00);
  putBe16(&packet[0], n + 10);
  packet[2] = 0x55;
  packet[3] = 0xAA;
  packet[5] = command;
  putBe16(&packet[8], n);
  if (n != 0) std::memcpy(&packet[10], payload, n);
  // The CRC covers 8 + n bytes starting at offset 2, that is offsets 2 to 9 + n, so the length
  // field is not included.
  putBe16(&packet[10 + n], CmdProtocal::crc16_calc(&packet[2], 8 + n));
  std::memcpy(&packet[CmdProtocal_SectorDisk::kTrailerOffset], kTrailer, sizeof kTrailer);
  return COS_OK;
}

uint32_t buildStreamPacket(const uint8_t* stream, uint64_t s, WipedVector& packet) {
  if (stream == nullptr || s == 0) return COS_ERR_ARGUMENTBAD;
  // With s = 504, the stream occupies offsets 2 to 505 and its CRC occupies 506 and 507, just
  // before the trailer.
  if (s + 2 > 0xFFFF || s > CmdProtocal_SectorDisk::kMaxStream) return COS_ERR_DATA_LEN_ERROR;
  packet.assign(CmdProtocal_SectorDisk::kPacketLength, 0x00);
  putBe16(&packet[0], s + 2);
  std::memcpy(&packet[2], stream, s);
  // Unlike buildPacket, this CRC covers only the caller's bytes and no header.
  putBe16(&packet[2 + s], CmdProtocal::crc16_calc(stream, s));
  std::memcpy(&packet[CmdProtocal_SectorDisk::kTrailerOffset], kTrailer, sizeof kTrailer);
  return COS_OK;
}

}  // namespace

bool CmdProtocal_SectorDisk::isIdleReply(const uint8_t* in, uint64_t inLength) {
  return in != nullptr && inLength >= sizeof kIdle && std::memcmp(in, kIdle, sizeof kIdle) == 0;
}

int CmdProtocal_SectorDisk::which(const CmdSet* set) const {
  return findCmdSet(set, kNames, m_ukeyBin ? 5 : 4);
}

uint32_t CmdProtocal_SectorDisk::wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params,
                                         const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  const int kind = which(request);
  if (kind < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  const auto* p = dynamic_cast<const ProtocalParam_SafeDisk*>(params);
  // The parameters are checked only after the set is known to be carried. The block length must
  // fit the single length byte.
  if (p == nullptr || p->m_cdb == nullptr || p->m_cdbLen == 0 || p->m_cdbLen > 0xFF || outLength == nullptr)
    return COS_ERR_ARGUMENTBAD;

  const CmdSet_Marrow* marrow = nullptr;
  if (kind == kMarrow) {
    marrow = dynamic_cast<const CmdSet_Marrow*>(request);
    // With m_strictData set, a data pointer with a zero length is also refused.
    if (marrow == nullptr || (marrow->m_dataLen != 0 && marrow->m_data == nullptr) ||
        (m_strictData && marrow->m_data != nullptr && marrow->m_dataLen == 0))
      return COS_ERR_ARGUMENTBAD;
  }

  WipedBytes wrapped;
  wrapped.append(static_cast<uint8_t>(p->m_cdbLen));
  wrapped.append(p->m_cdb, p->m_cdbLen);
  // Outside the write direction, the frame is only the length byte and the block. The request's
  // data is ignored, although a Marrow request has already been validated above.
  if (p->m_direction != ProtocalParam_SafeDisk::DIRECTION_WRITE) {
    return deliverFrame(wrapped.bytes.data(), wrapped.bytes.size(), out, outLength);
  }

  WipedBytes packet;
  uint32_t rc = COS_OK;
  if (kind == kMarrow && p->m_raw) {
    // Raw Marrow data is bounded by the reply buffer size, not by the packet layout.
    if (marrow->m_dataLen > CmdSet::kReplyBufferSize) return COS_ERR_DATA_LEN_ERROR;
    packet.bytes.assign(marrow->m_data, marrow->m_data + marrow->m_dataLen);
    // Empty raw data is sent without enciphering. Non-empty data must be whole AES blocks, or the
    // cipher rejects it.
    if (crypt != nullptr && !packet.bytes.empty()) rc = cipher(crypt, packet.bytes, true);
    if (rc != COS_OK) return rc;
  } else {
    if (kind == kMarrow) {
      rc = buildPacket(marrow->m_command, marrow->m_data, marrow->m_dataLen, packet.bytes);
    } else if (kind == kBinStream) {
      const auto* set = dynamic_cast<const CmdSet_BinStream*>(request);
      if (set == nullptr) return COS_ERR_ARGUMENTBAD;
      rc = buildStreamPacket(set->m_data, set->m_dataLen, packet.bytes);
    } else if (kind == kUKeyBin) {
      const auto* set = dynamic_cast<const CmdSet_UKeyBin*>(request);
      if (set == nullptr) return COS_ERR_ARGUMENTBAD;
      // UKEYBIN supplies its APDU bytes directly as the payload, with command byte 00.
      rc = buildPacket(0x00, set->m_apdu.data(), set->m_apdu.size(), packet.bytes);
    } else {
      const auto* set = dynamic_cast<const CmdSet_Apdu*>(request);
      if (set == nullptr) return COS_ERR_ARGUMENTBAD;
      uint64_t length = 0;
      rc = set->serialize(nullptr, &length);
      if (rc != COS_OK) return rc;
      // Refuses an oversized APDU before allocating for it; buildPacket would refuse it as well.
      if (length > kMaxPayload) return COS_ERR_DATA_LEN_ERROR;
      WipedBytes apdu;
      apdu.bytes.resize(length);
      rc = set->serialize(apdu.bytes.data(), &length);
      if (rc != COS_OK) return rc;
      rc = buildPacket(0x00, apdu.bytes.data(), length, packet.bytes);
    }
    if (rc != COS_OK) return rc;
    // The whole 512-byte packet is enciphered, including the zero padding and the trailer; 512 is
    // a whole number of AES blocks.
    if (crypt != nullptr) rc = cipher(crypt, packet.bytes, true);
    if (rc != COS_OK) return rc;
  }
  wrapped.append(packet.data(), packet.size());
  return deliverFrame(wrapped.bytes.data(), wrapped.bytes.size(), out, outLength);
}

uint32_t CmdProtocal_SectorDisk::unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params,
                                           const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  const auto* p = dynamic_cast<const ProtocalParam_SafeDisk*>(params);
  if (in == nullptr || p == nullptr || reply == nullptr) return COS_ERR_ARGUMENTBAD;
  const int kind = which(reply);
  if (kind < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  // Replies longer than the reply buffer are refused before any copy is made.
  if (inLength > CmdSet::kReplyBufferSize) return COS_ERR_RECEIVE_DATA_INVALID;

  WipedBytes data;
  // Deciphers a private copy, so the caller's input stays unchanged.
  data.bytes.assign(in, in + inLength);
  if (crypt != nullptr) {
    const uint32_t rc = cipher(crypt, data.bytes, false);
    if (rc != COS_OK) return rc;
  }
  const uint8_t* d = data.bytes.data();
  const uint64_t len = data.bytes.size();

  // Raw Marrow replies are stored whole, with no idle, length or CRC checks.
  if (kind == kMarrow && p->m_raw) return reply->storeReplyData(d, len);
  // The idle marker is checked on the deciphered bytes, and before the length checks, so a short
  // idle reply is still recognised.
  if (isIdleReply(d, len)) return COS_ERR_DEV_RETURN_IDLE;
  if (len < kReplyHeader + kCrcLength) return COS_ERR_RECEIVE_DATA_INVALID;
  // For example, d[6] = 00 and d[7] = 04 give n = 4. The reply then needs at least 14 bytes, with
  // its CRC at offsets 12 and 13 covering offsets 0 to 11.
  const uint64_t n = (static_cast<uint64_t>(d[6]) << 8) | d[7];
  if (kReplyHeader + n + kCrcLength > len) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint16_t got = static_cast<uint16_t>((d[kReplyHeader + n] << 8) | d[kReplyHeader + n + 1]);
  // The reply CRC starts at offset 0, whereas the command packet's CRC starts at offset 2.
  if (got != crc16_calc(d, kReplyHeader + n)) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint8_t* payload = d + kReplyHeader;

  switch (kind) {
    case kMarrow: {
      auto* set = dynamic_cast<CmdSet_Marrow*>(reply);
      if (set == nullptr) return COS_ERR_ARGUMENTBAD;
      set->m_command = d[3];
      set->m_status = d[5];
      return set->storeReplyData(payload, n);
    }
    case kUKey:
    case kUKeyEx: {
      auto* set = dynamic_cast<CmdSet_Apdu*>(reply);
      if (set == nullptr) return COS_ERR_ARGUMENTBAD;
      if (n < 2) return COS_ERR_RECEIVE_DATA_INVALID;
      // The last two payload bytes become the status word, SW1 first, and the rest of the payload
      // is stored as data.
      set->m_status = static_cast<uint16_t>((payload[n - 2] << 8) | payload[n - 1]);
      return set->storeReplyData(payload, n - 2);
    }
    case kBinStream:
      // Binary-stream replies keep the 8-byte header in front of the payload but leave out the
      // CRC.
      return reply->storeReplyData(d, kReplyHeader + n);
    default:
      // Only UKEYBIN reaches this branch; its whole payload, status word included, becomes the
      // data.
      return reply->storeReplyData(payload, n);
  }
}
