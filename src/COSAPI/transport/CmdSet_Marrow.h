/*
 * CmdSet_Marrow ("CMDSET_MARROW"): a COS command of the secure disks.
 *
 * Request: COS command byte and data (kept by pointer). Reply: the disk's echo
 * of the command byte replaces m_command, its status byte goes to m_status
 * (map both with RecvParser_Marrow).
 */
#ifndef COSAPI_TRANSPORT_CMDSET_MARROW_H
#define COSAPI_TRANSPORT_CMDSET_MARROW_H

#include "CmdSet.h"

class CmdSet_Marrow : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_MARROW";

  CmdSet_Marrow() : CmdSet(NAME) {}

  /* Both or neither, as CmdSet_SModule::compose. */
  uint32_t compose(uint8_t command, const uint8_t* data, uint64_t length);

  uint8_t m_command = 0;
  const uint8_t* m_data = nullptr;
  uint64_t m_dataLen = 0;
  uint8_t m_status = 0;
};

#endif
