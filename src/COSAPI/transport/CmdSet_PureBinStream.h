/*
 * CmdSet_PureBinStream ("CMDSET_PUREBINSTREAM"): Raw bytes sent with no frame at all. No reply fields.
 *
 * compose() keeps the data by pointer; a nonzero length without a pointer
 * gives ARGUMENTBAD and leaves the set unchanged, a null pointer with
 * length 0 is accepted.
 */
#ifndef COSAPI_TRANSPORT_CMDSET_PUREBINSTREAM_H
#define COSAPI_TRANSPORT_CMDSET_PUREBINSTREAM_H

#include "CmdSet.h"

class CmdSet_PureBinStream : public CmdSet {
 public:
  static constexpr const char NAME[] = "CMDSET_PUREBINSTREAM";

  CmdSet_PureBinStream() : CmdSet(NAME) {}

  uint32_t compose(const uint8_t* data, uint64_t length);

  const uint8_t* m_data = nullptr;
  uint64_t m_dataLen = 0;
};

#endif
