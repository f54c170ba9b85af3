/*
 * CmdSet_LockModuleBin ("CMDSET_LOCKMODULEBIN"): A lock-module packet built by the caller. No reply fields.
 *
 * compose() keeps the packet by pointer; a nonzero length without a pointer
 * gives ARGUMENTBAD and leaves the set unchanged, a null pointer with
 * length 0 is accepted.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_LOCKMODULEBIN_H
#define COSAPI_TRANSPORT_CMDSET_LOCKMODULEBIN_H

#include "CmdSet.h"

class CmdSet_LockModuleBin : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_LOCKMODULEBIN";

  CmdSet_LockModuleBin() : CmdSet(NAME) {}

  uint32_t compose(const uint8_t* data, uint64_t length);

  const uint8_t* m_data = nullptr;
  uint64_t m_dataLen = 0;
};

#endif
