/*
 * Hands reply bytes to a caller under size-query rules, either from a raw buffer or from a set's
 * received data.
 */
#include "PassThroughReply.h"

#include <cstring>

#include "CmdSet.h"
#include "COSCommon.h"

uint32_t PassThroughReply::deliver(const uint8_t* data, uint64_t length, uint8_t* out, uint64_t* outLength) {
  if (!outLength) return COS_ERR_ARGUMENTBAD;
  if (!out) {
    *outLength = length;
    return COS_OK;
  }
  if (*outLength < length) return COS_ERR_BUFFER_TOO_SMALL;
  if (length) std::memcpy(out, data, length);
  *outLength = length;
  return COS_OK;
}

uint32_t PassThroughReply::deliver(const CmdSet& reply, uint8_t* out, uint64_t* outLength) {
  // A null m_inData is delivered as an empty reply, whatever m_length holds.
  return deliver(reply.m_inData, reply.m_inData ? reply.m_length : 0, out, outLength);
}
