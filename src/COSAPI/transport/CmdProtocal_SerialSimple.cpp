/*
 * Passes "CMDSET_BINSTREAM" bytes through unchanged in both directions: wrapCmd hands the stream's
 * bytes to deliverFrame, and unwrapCmd stores every received byte as reply data.
 */
#include "CmdProtocal_SerialSimple.h"

#include "CmdSet_BinStream.h"
#include "COSCommon.h"

namespace {
const char* const kNames[] = {"CMDSET_BINSTREAM"};
}  // namespace

uint32_t CmdProtocal_SerialSimple::wrapCmd(const CmdCryptParam*, const ProtocalParam*, const CmdSet* request,
                                           uint8_t* out, uint64_t* outLength) {
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  // The name is matched before the cast, so an unknown set gives CMDSET_NOT_SUPPORT rather than
  // ARGUMENTBAD.
  if (findCmdSet(request, kNames, 1) < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  const auto* set = dynamic_cast<const CmdSet_BinStream*>(request);
  if (set == nullptr || outLength == nullptr || (set->m_dataLen != 0 && set->m_data == nullptr)) {
    return COS_ERR_ARGUMENTBAD;
  }
  return deliverFrame(set->m_data, set->m_dataLen, out, outLength);
}

uint32_t CmdProtocal_SerialSimple::unwrapCmd(const CmdCryptParam*, const ProtocalParam*, const uint8_t* in,
                                             uint64_t inLength, CmdSet* reply) {
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  if (findCmdSet(reply, kNames, 1) < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (in == nullptr) return COS_ERR_ARGUMENTBAD;
  return reply->storeReplyData(in, inLength);
}
