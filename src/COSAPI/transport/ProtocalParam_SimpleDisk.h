/*
 * ProtocalParam_SimpleDisk: frame parameter record of the disk loader link.
 * Only the reply length is read: the number of data-in bytes a read command
 * asks the disk for. Callers build it on the stack for each call.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_SIMPLEDISK_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_SIMPLEDISK_H

#include <cstdint>

#include "ProtocalParam.h"

class ProtocalParam_SimpleDisk : public ProtocalParam {
 public:
  ProtocalParam_SimpleDisk() = default;
  explicit ProtocalParam_SimpleDisk(uint64_t replyLength) : m_replyLength(replyLength) {}

  /* Bytes of data-in that sendInput asks for; at most CmdSet::kReplyBufferSize. */
  uint64_t m_replyLength = 0;
};

#endif
