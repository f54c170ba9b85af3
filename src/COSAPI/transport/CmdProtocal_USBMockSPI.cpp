/*
 * Frames "CMDSET_SIMPLEST" commands as a command byte, optionally followed by a two-byte
 * big-endian length and data. Each reply is split into a status byte and reply data. The set's
 * m_form decides which fields follow the command byte.
 */
#include "CmdProtocal_USBMockSPI.h"

#include <vector>

#include "CmdSet_Simplest.h"
#include "COSCommon.h"

namespace {
const char* const kNames[] = {"CMDSET_SIMPLEST"};
}  // namespace

uint32_t CmdProtocal_USBMockSPI::wrapCmd(const CmdCryptParam*, const ProtocalParam*, const CmdSet* request,
                                         uint8_t* out, uint64_t* outLength) {
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  if (findCmdSet(request, kNames, 1) < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  const auto* set = dynamic_cast<const CmdSet_Simplest*>(request);
  if (set == nullptr || outLength == nullptr) return COS_ERR_ARGUMENTBAD;
  // Forms other than FORM_DATA and FORM_LENGTH send the command byte alone.
  std::vector<uint8_t> frame{set->m_command};
  if (set->m_form == CmdSet_Simplest::FORM_DATA) {
    if (set->m_dataLen != 0 && set->m_data == nullptr) return COS_ERR_ARGUMENTBAD;
    if (set->m_dataLen > 0xFFFF) return COS_ERR_ARGUMENTBAD;  // the length field could not announce it
    // Example: command 30 with data d0 d1 d2 gives the frame 30 00 03 d0 d1 d2.
    frame.push_back(static_cast<uint8_t>(set->m_dataLen >> 8));
    frame.push_back(static_cast<uint8_t>(set->m_dataLen));
    if (set->m_dataLen != 0) frame.insert(frame.end(), set->m_data, set->m_data + set->m_dataLen);
  } else if (set->m_form == CmdSet_Simplest::FORM_LENGTH) {
    // Only the low 16 bits of the length are sent here, with no data bytes after them.
    frame.push_back(static_cast<uint8_t>(set->m_dataLen >> 8));
    frame.push_back(static_cast<uint8_t>(set->m_dataLen));
  }
  return deliverFrame(frame.data(), frame.size(), out, outLength);
}

uint32_t CmdProtocal_USBMockSPI::unwrapCmd(const CmdCryptParam*, const ProtocalParam*, const uint8_t* in,
                                           uint64_t inLength, CmdSet* reply) {
  if (in == nullptr) return COS_ERR_ARGUMENTBAD;
  // in is checked before reply, so null bytes give ARGUMENTBAD even when no set is given.
  if (inLength == 0) return COS_ERR_RECEIVE_DATA_INVALID;
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  if (findCmdSet(reply, kNames, 1) < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  auto* set = dynamic_cast<CmdSet_Simplest*>(reply);
  if (set == nullptr) return COS_ERR_ARGUMENTBAD;
  // A one-byte reply sets the status and stores empty reply data.
  set->m_status = in[0];
  return set->storeReplyData(in + 1, inLength - 1);
}
