/*
 * Computes CRC-16/KERMIT bit by bit, shifting right with 0x8408, the reflected 0x1021.
 */
#include "SimCrc16.h"

uint16_t SimCrc16Kermit(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return crc;
}
