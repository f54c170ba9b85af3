/*
 * Frames for the Bluetooth link. Raw streams pass through unchanged, and both module-frame names
 * are wrapped by ModuleFrame. On reply, only the binary module frame is unpacked by ModuleFrame;
 * the plain module name is always refused. The parameter record is never read.
 */
#include "CmdProtocal_Bluetooth.h"

#include "CmdSet_BinStream.h"
#include "COSCommon.h"
#include "ModuleFrame.h"

namespace {
const char* const kNames[] = {"CMDSET_BINSTREAM", "CMDSET_SMODULEBIN", "CMDSET_SMODULE"};
constexpr int kBinStream = 0;
constexpr int kSModule = 2;
}  // namespace

uint32_t CmdProtocal_Bluetooth::wrapCmd(const CmdCryptParam* crypt, const ProtocalParam*, const CmdSet* request,
                                        uint8_t* out, uint64_t* outLength) {
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  int which = findCmdSet(request, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (which == kBinStream) {
    const auto* set = dynamic_cast<const CmdSet_BinStream*>(request);
    if (set == nullptr || outLength == nullptr || (set->m_dataLen != 0 && set->m_data == nullptr)) {
      return COS_ERR_ARGUMENTBAD;
    }
    return deliverFrame(set->m_data, set->m_dataLen, out, outLength);
  }
  // Both "CMDSET_SMODULEBIN" and "CMDSET_SMODULE" reach this call. The session key record is
  // passed on as given, where null means plaintext.
  return ModuleFrame::wrap(crypt, request, out, outLength);
}

uint32_t CmdProtocal_Bluetooth::unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam*, const uint8_t* in,
                                          uint64_t inLength, CmdSet* reply) {
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  int which = findCmdSet(reply, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (which == kBinStream) {
    if (in == nullptr && inLength != 0) return COS_ERR_ARGUMENTBAD;
    return reply->storeReplyData(in, inLength);
  }
  // Index 2 is rejected here, so only "CMDSET_SMODULEBIN" reaches ModuleFrame::unwrap below.
  if (which == kSModule) {
    return in == nullptr ? COS_ERR_ARGUMENTBAD : COS_ERR_RECEIVE_DATA_INVALID;
  }
  return ModuleFrame::unwrap(crypt, in, inLength, reply);
}
