/*
 * Passes bare extended APDUs and raw byte streams to the TF-card element unchanged. wrapCmd
 * serialises an APDU into a temporary buffer and then calls deliverFrame, so size queries and
 * capacity checks follow that shared rule. unwrapCmd cuts the last two bytes off as the status
 * word. Neither the parameter record nor the session key record is read.
 */
#include "CmdProtocal_CCore.h"

#include <vector>

#include "CmdSet_Apdu.h"
#include "CmdSet_BinStream.h"
#include "COSCommon.h"

namespace {
const char* const kNames[] = {"CMDSET_BINSTREAM", "CMDSET_UKEYEX"};
constexpr int kBinStream = 0;
}  // namespace

uint32_t CmdProtocal_CCore::wrapCmd(const CmdCryptParam*, const ProtocalParam*, const CmdSet* request, uint8_t* out,
                                    uint64_t* outLength) {
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  int which = findCmdSet(request, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (outLength == nullptr) return COS_ERR_ARGUMENTBAD;
  if (which == kBinStream) {
    const auto* set = dynamic_cast<const CmdSet_BinStream*>(request);
    if (set == nullptr || (set->m_dataLen != 0 && set->m_data == nullptr)) return COS_ERR_ARGUMENTBAD;
    return deliverFrame(set->m_data, set->m_dataLen, out, outLength);
  }
  const auto* set = dynamic_cast<const CmdSet_Apdu*>(request);
  if (set == nullptr) return COS_ERR_ARGUMENTBAD;
  uint64_t length = 0;
  uint32_t code = set->serialize(nullptr, &length);
  if (code != COS_OK) return code;
  // The buffer is sized by the first call, so the second call has exactly the room it asked for.
  // deliverFrame then uses the length the second call reports.
  std::vector<uint8_t> apdu(length);
  code = set->serialize(apdu.data(), &length);
  if (code != COS_OK) return code;
  return deliverFrame(apdu.data(), length, out, outLength);
}

uint32_t CmdProtocal_CCore::unwrapCmd(const CmdCryptParam*, const ProtocalParam*, const uint8_t* in,
                                      uint64_t inLength, CmdSet* reply) {
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  int which = findCmdSet(reply, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (in == nullptr && inLength != 0) return COS_ERR_ARGUMENTBAD;
  if (which == kBinStream) return reply->storeReplyData(in, inLength);
  // Null bytes with length 0 passed the earlier check. The APDU case still needs actual bytes, and
  // then at least the two status bytes.
  if (in == nullptr) return COS_ERR_ARGUMENTBAD;
  if (inLength < 2) return COS_ERR_RECEIVE_DATA_INVALID;
  auto* set = dynamic_cast<CmdSet_Apdu*>(reply);
  if (set == nullptr) return COS_ERR_ARGUMENTBAD;
  // SW1 goes in the high byte; for example, a reply ending 6A 82 gives m_status 0x6A82, and the
  // bytes before it are the data.
  set->m_status = static_cast<uint16_t>(in[inLength - 2] << 8 | in[inLength - 1]);
  return set->storeReplyData(in, inLength - 2);
}
