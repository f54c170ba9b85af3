/*
 * CmdSet_WexaBinCmd ("CMDSET_WEXABINCMD"): binary data that the serial text link sends as hexadecimal text.
 *
 * compose() keeps the bytes by pointer; a nonzero length without a pointer
 * gives ARGUMENTBAD and leaves the set unchanged. Reply: m_status holds the
 * last two bytes of the decoded reply, first byte high.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_WEXABINCMD_H
#define COSAPI_TRANSPORT_CMDSET_WEXABINCMD_H

#include "CmdSet.h"

class CmdSet_WexaBinCmd : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_WEXABINCMD";

  CmdSet_WexaBinCmd() : CmdSet(NAME) {}

  uint32_t compose(const uint8_t* data, uint64_t length);

  const uint8_t* m_data = nullptr;
  uint64_t m_dataLen = 0;
  uint16_t m_status = 0;
};

#endif
