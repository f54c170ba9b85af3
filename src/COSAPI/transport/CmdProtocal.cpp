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

constexpr size_t kSlices = 8;
using CrcSlices = std::array<std::array<uint16_t, 256>, kSlices>;

/* slices[k][v]: the CRC of the byte v followed by k zero bytes. Slice 0 is
 * crc16_ccitt_table (CRC-16 of the reflected CCITT polynomial, one entry per
 * byte value); with all eight, eight bytes take one step. */
constexpr CrcSlices makeCrcSlices() {
  CrcSlices slices{};
  slices[0] = makeCrcTable();
  for (size_t k = 1; k < kSlices; ++k) {
    for (unsigned v = 0; v < 256; ++v) {
      const uint16_t prev = slices[k - 1][v];
      slices[k][v] = static_cast<uint16_t>((prev >> 8) ^ slices[0][prev & 0xFF]);
    }
  }
  return slices;
}

constexpr CrcSlices kCrcSlices = makeCrcSlices();
constexpr const std::array<uint16_t, 256>& crc16_ccitt_table = kCrcSlices[0];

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
  const uint8_t* p = bytes;
  // Eight bytes a step: the register meets the first two; each byte's share
  // is its CRC followed by as many zero bytes as come after it in the step.
  for (; length >= kSlices; length -= kSlices, p += kSlices) {
    const auto& t = kCrcSlices;
    crc = static_cast<uint16_t>(t[7][(crc ^ p[0]) & 0xFF] ^ t[6][((crc >> 8) ^ p[1]) & 0xFF] ^ t[5][p[2]] ^
                                t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
  }
  for (; length > 0; --length, ++p) {
    crc = static_cast<uint16_t>((crc >> 8) ^ crc16_ccitt_table[(crc ^ *p) & 0xFF]);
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
