/*
 * ProtocalParam_SafeDisk: frame parameter record of the secure-disk sector
 * links. Callers build it on the stack for each call and name the SCSI
 * command block; the transport's send operations write the direction field,
 * so one record must not serve two sends at once.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_SAFEDISK_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_SAFEDISK_H

#include <cstdint>

#include "ProtocalParam.h"

class ProtocalParam_SafeDisk : public ProtocalParam {
 public:
  enum : uint8_t { DIRECTION_READ = 0, DIRECTION_WRITE = 1 };

  ProtocalParam_SafeDisk() = default;
  ProtocalParam_SafeDisk(const ProtocalParam_SafeDisk&) = default;
  ProtocalParam_SafeDisk& operator=(const ProtocalParam_SafeDisk&) = default;
  ~ProtocalParam_SafeDisk() override = default;

  /* Nonzero: a "CMDSET_MARROW" command's data goes out without a packet and
   * the reply data is the whole data-in. */
  uint8_t m_raw = 0;
  /* Nonzero when m_replyLength applies (read by the Plover links only; the
   * secure-disk link always uses m_replyLength). */
  uint8_t m_replyLengthGiven = 0;
  /* Bytes of data-in a read asks for; at most CmdSet::kReplyBufferSize. */
  uint64_t m_replyLength = 0;
  /* The SCSI command block (1 to 255 bytes), kept by pointer. */
  const uint8_t* m_cdb = nullptr;
  uint64_t m_cdbLen = 0;
  /* DIRECTION_WRITE: the packet follows the block; DIRECTION_READ: the block alone. */
  uint8_t m_direction = DIRECTION_READ;
};

#endif
