/*
 * CmdSet_SModule ("CMDSET_SMODULE"): one command of the fingerprint modules'
 * vocabulary, carried in the module frame.
 *
 * Request: command byte and data (kept by pointer). Reply: the module's return
 * byte in m_returnByte (map it with RecvParser_SModule) and the reply data in
 * the reply buffer.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_SMODULE_H
#define COSAPI_TRANSPORT_CMDSET_SMODULE_H

#include "CmdSet.h"

class CmdSet_SModule : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_SMODULE";

  CmdSet_SModule() : CmdSet(NAME) {}

  /* Both or neither: exactly one of data and length given (null or zero)
   * gives ARGUMENTBAD and leaves the set unchanged. */
  uint32_t compose(uint8_t command, const uint8_t* data, uint64_t length);

  uint8_t m_command = 0;
  const uint8_t* m_data = nullptr;
  uint64_t m_dataLen = 0;
  uint8_t m_returnByte = 0;
};

#endif
