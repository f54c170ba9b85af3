/*
 * Passes bare APDUs and raw streams between the caller and the CCID reader without any frame. For
 * an APDU, wrapCmd does its own size query and capacity check and then serialises straight into
 * the caller's buffer, bypassing deliverFrame. unwrapCmd splits the trailing two-byte status word
 * from the reply data. The APDU names need non-null params, although the parameter record's
 * contents are never read.
 */
#include "CmdProtocal_CCIDKey.h"

#include "CmdSet_Apdu.h"
#include "CmdSet_BinStream.h"
#include "COSCommon.h"

namespace {
const char* const kNames[] = {"CMDSET_BINSTREAM", "CMDSET_UKEYEX", "CMDSET_UKEY"};
constexpr int kBinStream = 0;
}  // namespace

uint32_t CmdProtocal_CCIDKey::wrapCmd(const CmdCryptParam*, const ProtocalParam* params, const CmdSet* request,
                                      uint8_t* out, uint64_t* outLength) {
  if (request == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  int which = findCmdSet(request, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) {
    return COS_ERR_CMDSET_NOT_SUPPORT;
  }
  // outLength is checked only after the name matched, so an unknown name gives CMDSET_NOT_SUPPORT
  // even when outLength is null.
  if (outLength == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (which == kBinStream) {
    const auto* set = dynamic_cast<const CmdSet_BinStream*>(request);
    if (set == nullptr || (set->m_dataLen != 0 && set->m_data == nullptr)) {
      return COS_ERR_ARGUMENTBAD;
    }
    return deliverFrame(set->m_data, set->m_dataLen, out, outLength);
  }
  const auto* set = dynamic_cast<const CmdSet_Apdu*>(request);
  if (params == nullptr || set == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  uint64_t length = 0;
  uint32_t code = set->serialize(nullptr, &length);
  if (code != COS_OK) {
    return code;
  }
  if (out == nullptr) {
    *outLength = length;
    return COS_OK;
  }
  // The capacity is compared before serialising, so a short buffer leaves outLength unchanged. The
  // second serialize takes outLength as its capacity, and its code is returned as it is.
  if (*outLength < length) {
    return COS_ERR_BUFFER_TOO_SMALL;
  }
  code = set->serialize(out, outLength);
  return code;
}

uint32_t CmdProtocal_CCIDKey::unwrapCmd(const CmdCryptParam*, const ProtocalParam* params, const uint8_t* in,
                                        uint64_t inLength, CmdSet* reply) {
  if (reply == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  int which = findCmdSet(reply, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) {
    return COS_ERR_CMDSET_NOT_SUPPORT;
  }
  if (in == nullptr && inLength != 0) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (which == kBinStream) {
    return reply->storeReplyData(in, inLength);
  }
  if (in == nullptr || params == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  if (inLength < 2) {
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  auto* set = dynamic_cast<CmdSet_Apdu*>(reply);
  if (set == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  // Example: reply 6F 00 90 00 stores 0x9000 in m_status and 6F 00 as data. The status is written
  // first, so it stays set even if the data is refused.
  set->m_status = static_cast<uint16_t>((in[inLength - 2] << 8) | in[inLength - 1]);
  return set->storeReplyData(in, inLength - 2);
}
