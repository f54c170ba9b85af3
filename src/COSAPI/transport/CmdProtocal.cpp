#include "CmdProtocal.h"

#include <array>
#include <cstring>

#include "CmdSet.h"
#include "COSCommon.h"

namespace {

constexpr std::array<uint16_t, 256> makeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

/* CRC-16 of the reflected CCITT polynomial, one entry per byte value. */
constexpr std::array<uint16_t, 256> crc16_ccitt_table = makeCrcTable();

}  // namespace

uint32_t CmdProtocal::getSyncByteLen(uint64_t*) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t CmdProtocal::checkSyncBytes(const uint8_t*, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}

uint32_t CmdProtocal::checkSyncByte(uint8_t, uint64_t) {
  return COS_ERR_NOT_SUPPORTED;
}

uint16_t CmdProtocal::crc16_calc(const uint8_t* bytes, uint64_t length) {
  uint16_t crc = 0;
  if (bytes == nullptr) {
    return crc;
  }
  for (uint64_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ crc16_ccitt_table[(crc ^ bytes[i]) & 0xFF]);
  }
  return crc;
}

int CmdProtocal::findCmdSet(const CmdSet* set, const char* const* names, size_t count) {
  if (set == nullptr || names == nullptr) {
    return -1;
  }
  for (size_t i = 0; i < count; ++i) {
    if (set->isNamed(names[i])) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

uint32_t CmdProtocal::deliverFrame(const uint8_t* frame, uint64_t frameLength, uint8_t* out, uint64_t* outLength) {
  if (outLength == nullptr || (frame == nullptr && frameLength != 0)) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (out == nullptr) {
    *outLength = frameLength;
    return COS_OK;
  }
  if (*outLength < frameLength) {
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  if (frameLength != 0) {
    std::memcpy(out, frame, frameLength);
  }
  *outLength = frameLength;
  return COS_OK;
}
