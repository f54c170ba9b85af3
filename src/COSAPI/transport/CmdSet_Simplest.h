/*
 * CmdSet_Simplest ("CMDSET_SIMPLEST"): a command of the USB-to-SPI sensor
 * bridge, in one of three forms:
 *   1 command with data (kept by pointer),
 *   2 command with the number of bytes to read (held in m_dataLen),
 *   3 bare command.
 * Reply: the bridge's status byte in m_status (map it with RecvParser_Simplest).
 */
#ifndef COSAPI_TRANSPORT_CMDSET_SIMPLEST_H
#define COSAPI_TRANSPORT_CMDSET_SIMPLEST_H

#include "CmdSet.h"

class CmdSet_Simplest : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_SIMPLEST";

  enum : uint8_t { FORM_DATA = 1, FORM_LENGTH = 2, FORM_BARE = 3 };

  CmdSet_Simplest() : CmdSet(NAME) {}

  /* Form 1. Both or neither, as CmdSet_SModule::compose. */
  uint32_t compose(uint8_t command, const uint8_t* data, uint64_t length);
  /* Form 2: stores the length to read; the data pointer is left as it was. */
  uint32_t compose(uint8_t command, uint64_t length);
  /* Form 3. */
  uint32_t compose(uint8_t command);

  uint8_t m_command = 0;
  const uint8_t* m_data = nullptr;
  uint64_t m_dataLen = 0;
  uint8_t m_status = 0;
  uint8_t m_form = 0;
};

#endif
