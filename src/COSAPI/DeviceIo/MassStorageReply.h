/*
 * MassStorageReply: the checks of what a mass-storage device answers, kept
 * apart from the I/O so that they can be exercised with any bytes.
 *
 * Bulk-Only command status wrapper (13 bytes, little-endian): 0 signature,
 * 4 tag of the command it answers, 8 data residue, 12 status (0 passed,
 * 1 failed, 2 phase error).
 *
 * Every function returns a transport code (DEVIO_*) and never reads outside
 * the bytes it is given.
 */
#ifndef DEVICEIO_MASSSTORAGEREPLY_H
#define DEVICEIO_MASSSTORAGEREPLY_H

#include <cstddef>
#include <cstdint>

class MassStorageReply {
 public:
  static constexpr size_t kStatusWrapperLength = 13;

  /* A status wrapper of `received` bytes answering `tag`: anything but
   * exactly 13 bytes, or another tag, RECEIVE_DATA_INVALID; status 0 OK,
   * status 1 COMMAND_INVALID, any other status COMMUNICATE_FAIL. The
   * signature and the residue are not examined. */
  static uint32_t checkStatusWrapper(const uint8_t* csw, size_t received, uint32_t tag);

  /* A data-in phase of `length` bytes read together with its status wrapper:
   * `received` bytes of which the wrapper is the last 13 of length + 13.
   * Fewer bytes than that RECEIVE_DATA_INVALID; otherwise the wrapper's
   * verdict (checkStatusWrapper). */
  static uint32_t checkDataInWithStatus(const uint8_t* in, size_t received, uint32_t length, uint32_t tag);

  /* The outcome of one SCSI generic request (sg_io_hdr_t fields after the
   * ioctl): a CHECK flag in `info` or a nonzero SCSI `status` is
   * COMMUNICATE_FAIL; else OK. */
  static uint32_t judgeScsiGeneric(uint8_t status, uint32_t info);
};

#endif
