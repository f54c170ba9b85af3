/*
 * CmdSet_UKeyBin ("CMDSET_UKEYBIN"): a finished APDU given by the caller,
 * copied into the set. No status word of its own.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_UKEYBIN_H
#define COSAPI_TRANSPORT_CMDSET_UKEYBIN_H

#include <vector>

#include "CmdSet.h"

class CmdSet_UKeyBin : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_UKEYBIN";

  CmdSet_UKeyBin() : CmdSet(NAME) {}
  /* Wipes the held APDU (it may carry a PIN or a key). */
  ~CmdSet_UKeyBin() override;

  /* Replaces the held APDU with a copy of `apdu` (empty for length 0). A
   * null pointer with a nonzero length gives ARGUMENTBAD, set unchanged. */
  uint32_t compose(const uint8_t* apdu, uint64_t length);

  /* Delivers the held bytes: null length -> ARGUMENTBAD; null out -> the
   * length only; capacity below the length -> BUFFER_TOO_SMALL, length
   * unchanged; otherwise copies and stores the length. */
  uint32_t serialize(uint8_t* out, uint64_t* length) const;

  std::vector<uint8_t> m_apdu;
};

#endif
