/*
 * CmdSet_Reader ("CMDSET_READER"): a card-reader command of the HID key link.
 *
 * Request: INS, P1, P2 and data (kept by pointer). Reply: the status word in
 * m_status, SW1 in the high byte.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_READER_H
#define COSAPI_TRANSPORT_CMDSET_READER_H

#include "CmdSet.h"

class CmdSet_Reader : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_READER";

  CmdSet_Reader() : CmdSet(NAME) {}

  /* Both or neither, as CmdSet_SModule::compose. */
  uint32_t compose(uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t length);

  uint8_t m_ins = 0;
  uint8_t m_p1 = 0;
  uint8_t m_p2 = 0;
  const uint8_t* m_data = nullptr;
  uint64_t m_dataLen = 0;
  uint16_t m_status = 0;
};

#endif
