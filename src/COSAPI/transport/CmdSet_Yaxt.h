/*
 * CmdSet_Yaxt ("CMDSET_YAXT"): a command of the disk loader: command byte,
 * parameters and payload, both kept by pointer. No reply fields.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_YAXT_H
#define COSAPI_TRANSPORT_CMDSET_YAXT_H

#include "CmdSet.h"

class CmdSet_Yaxt : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_YAXT";

  CmdSet_Yaxt() : CmdSet(NAME) {}

  /* A payload length without payload gives ARGUMENTBAD and leaves the set
   * unchanged. The parameters are taken as they come; the disk-loader link
   * checks them. */
  uint32_t compose(uint8_t command, const uint8_t* parameters, uint64_t parametersLength, const uint8_t* payload,
                   uint64_t payloadLength);

  uint8_t m_command = 0;
  const uint8_t* m_params = nullptr;
  uint64_t m_paramsLen = 0;
  const uint8_t* m_payload = nullptr;
  uint64_t m_payloadLen = 0;
};

#endif
