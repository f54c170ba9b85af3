/*
 * Judges mass-storage replies: a status wrapper by its length, tag and status byte; a data-in read
 * by its size, then by the wrapper at its end; a SCSI generic result by its CHECK flag and status
 * byte.
 */
#include "MassStorageReply.h"

#include <scsi/sg.h>

#include "DeviceIo.h"

namespace {
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

uint32_t MassStorageReply::checkStatusWrapper(const uint8_t* csw, size_t received, uint32_t tag) {
  if (csw == nullptr || received != kStatusWrapperLength || le32(csw + 4) != tag)
    return DEVIO_ERR_RECEIVE_DATA_INVALID;
  if (csw[12] == 0) return DEVIO_OK;
  return csw[12] == 1 ? DEVIO_ERR_COMMAND_INVALID : DEVIO_ERR_COMMUNICATE_FAIL;
}

uint32_t MassStorageReply::checkDataInWithStatus(const uint8_t* in, size_t received, uint32_t length, uint32_t tag) {
  // Widened before the addition so a length near UINT32_MAX cannot wrap. For example, length 512
  // needs at least 525 bytes, and the wrapper starts at offset 512; any bytes past 525 are
  // ignored.
  const size_t total = static_cast<size_t>(length) + kStatusWrapperLength;
  if (in == nullptr || received < total) return DEVIO_ERR_RECEIVE_DATA_INVALID;
  return checkStatusWrapper(in + length, kStatusWrapperLength, tag);
}

uint32_t MassStorageReply::judgeScsiGeneric(uint8_t status, uint32_t info) {
  if ((info & SG_INFO_CHECK) != 0 || status != 0) return DEVIO_ERR_COMMUNICATE_FAIL;
  return DEVIO_OK;
}
