/*
 * CmdSet_SModuleBin ("CMDSET_SMODULEBIN"): A module frame built by the caller: the 8-byte header and the body. The
 * framing appends the CRC and neither fills in the length nor enciphers.
 * Reply: the received frame less its CRC goes to the reply buffer.
 *
 * compose() keeps the frame by pointer; a nonzero length without a pointer
 * gives ARGUMENTBAD and leaves the set unchanged, a null pointer with
 * length 0 is accepted.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_SMODULEBIN_H
#define COSAPI_TRANSPORT_CMDSET_SMODULEBIN_H

#include "CmdSet.h"

class CmdSet_SModuleBin : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_SMODULEBIN";

  CmdSet_SModuleBin() : CmdSet(NAME) {}

  uint32_t compose(const uint8_t* data, uint64_t length);

  const uint8_t* m_data = nullptr;
  uint64_t m_dataLen = 0;
};

#endif
