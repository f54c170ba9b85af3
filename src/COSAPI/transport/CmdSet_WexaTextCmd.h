/*
 * CmdSet_WexaTextCmd ("CMDSET_WEXATEXTCMD"): a text command of the serial text link.
 *
 * compose() keeps the bytes by pointer; a nonzero length without a pointer
 * gives ARGUMENTBAD and leaves the set unchanged. Reply: m_status holds the
 * last two bytes of the decoded reply, first byte high.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_WEXATEXTCMD_H
#define COSAPI_TRANSPORT_CMDSET_WEXATEXTCMD_H

#include "CmdSet.h"

class CmdSet_WexaTextCmd : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_WEXATEXTCMD";

  CmdSet_WexaTextCmd() : CmdSet(NAME) {}

  uint32_t compose(const uint8_t* data, uint64_t length);

  const uint8_t* m_data = nullptr;
  uint64_t m_dataLen = 0;
  uint16_t m_status = 0;
};

#endif
