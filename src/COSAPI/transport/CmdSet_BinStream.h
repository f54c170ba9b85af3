/*
 * CmdSet_BinStream ("CMDSET_BINSTREAM"): Raw bytes that each link frames its own way. No reply fields.
 *
 * compose() keeps the data by pointer; a nonzero length without a pointer
 * gives ARGUMENTBAD and leaves the set unchanged, a null pointer with
 * length 0 is accepted.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_BINSTREAM_H
#define COSAPI_TRANSPORT_CMDSET_BINSTREAM_H

#include "CmdSet.h"

class CmdSet_BinStream : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_BINSTREAM";

  CmdSet_BinStream() : CmdSet(NAME) {}

  uint32_t compose(const uint8_t* data, uint64_t length);

  const uint8_t* m_data = nullptr;
  uint64_t m_dataLen = 0;
};

#endif
