/*
 * ProtocalParam_VeltorModule: frame parameter record of the mass-storage
 * module link. Callers build it zeroed on the stack and set the read length
 * only for replies longer than the default (image transfers ask for 3500
 * bytes); a null record counts as all zero. The direction is the transport's
 * business: it sets it in its own copy and never changes the caller's record.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_VELTORMODULE_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_VELTORMODULE_H

#include <cstdint>

#include "ProtocalParam.h"

class ProtocalParam_VeltorModule : public ProtocalParam {
 public:
  enum : uint8_t { DIRECTION_READ = 0, DIRECTION_WRITE = 1 };

  ProtocalParam_VeltorModule() = default;
  ProtocalParam_VeltorModule(const ProtocalParam_VeltorModule&) = default;
  ProtocalParam_VeltorModule& operator=(const ProtocalParam_VeltorModule&) = default;
  ~ProtocalParam_VeltorModule() override = default;

  /* Nonzero when m_readLength applies. */
  uint8_t m_readLengthGiven = 0;
  /* Bytes of data-in that a read request asks for. */
  uint64_t m_readLength = 0;
  /* DIRECTION_WRITE: a write request; DIRECTION_READ: a read request. */
  uint8_t m_direction = DIRECTION_READ;
};

#endif
