/*
 * ProtocalParam_7315Tevrak: frame parameter record of the radio-device link.
 *
 * m_tag goes into the request frame and must come back in a "CMDSET_BINSTREAM"
 * reply; m_command is the command word (0x0470 for the smart-token commands);
 * m_reserved is set to 1 by callers and not read by the link.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_7315TEVRAK_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_7315TEVRAK_H

#include <cstdint>

#include "ProtocalParam.h"

class ProtocalParam_7315Tevrak : public ProtocalParam {
 public:
  ProtocalParam_7315Tevrak() = default;
  ProtocalParam_7315Tevrak(uint16_t tag, uint64_t reserved, uint16_t command)
      : m_tag(tag), m_reserved(reserved), m_command(command) {}
  ~ProtocalParam_7315Tevrak() override = default;

  uint16_t m_tag = 0;
  uint64_t m_reserved = 0;
  uint16_t m_command = 0;

  /* "SAFE", opening every request frame (no terminator). */
  static const uint8_t m_magic_number_send[4];
  /* "EFAS", opening every reply frame (no terminator). */
  static const uint8_t m_magic_number_recv[4];
};

#endif
