/*
 * Turns module command sets into the mass-storage link's vendor-command requests and checks the
 * module frames that come back. wrapCmd picks the set by name, then uses the direction in the
 * frame parameter record. A read emits only the 17-byte request head; a write emits that head
 * followed by a module frame built by ModuleFrame. unwrapCmd ignores the parameter record: it
 * hands an SModule reply to ModuleFrame::parse and checks an SModuleBin reply's length and CRC
 * itself before storing it.
 */
#include "CmdProtocal_VeltorModule.h"

#include <vector>

#include "CmdSet_SModule.h"
#include "CmdSet_SModuleBin.h"
#include "COSCommon.h"
#include "CommUtil_Wipe.h"
#include "ModuleFrame.h"
#include "ProtocalParam_VeltorModule.h"

namespace {

// Positions here are the indexes findCmdSet returns; kSModule is index 0, so any other match is
// treated as the binary set.
constexpr const char* kNames[] = {CmdSet_SModule::NAME, CmdSet_SModuleBin::NAME};
constexpr int kSModule = 0;

// Emits the 17-byte request head: length byte 16, then the 16-byte block of opcode 0xEF, the
// subcode and 14 zero bytes (16 less the opcode and subcode).
void putBlock(std::vector<uint8_t>& out, uint8_t subcode) {
  out.push_back(CmdProtocal_VeltorModule::kBlockLength);
  out.push_back(CmdProtocal_VeltorModule::kOpcode);
  out.push_back(subcode);
  out.insert(out.end(), CmdProtocal_VeltorModule::kBlockLength - 2, 0x00);
}

}  // namespace

uint32_t CmdProtocal_VeltorModule::wrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params,
                                           const CmdSet* request, uint8_t* out, uint64_t* outLength) {
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  const int which = findCmdSet(request, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  const auto* p = dynamic_cast<const ProtocalParam_VeltorModule*>(params);
  if (p == nullptr || outLength == nullptr) return COS_ERR_ARGUMENTBAD;

  std::vector<uint8_t> wrapped;
  WipeOnExit wipe(wrapped);
  // Any direction other than write is treated as a read: the set is only checked for a data length
  // without a data pointer, and none of its bytes go on the wire.
  if (p->m_direction != ProtocalParam_VeltorModule::DIRECTION_WRITE) {
    if (which == kSModule) {
      const auto* set = dynamic_cast<const CmdSet_SModule*>(request);
      if (set == nullptr || (set->m_dataLen != 0 && set->m_data == nullptr)) return COS_ERR_ARGUMENTBAD;
    } else {
      const auto* set = dynamic_cast<const CmdSet_SModuleBin*>(request);
      if (set == nullptr || (set->m_dataLen != 0 && set->m_data == nullptr)) return COS_ERR_ARGUMENTBAD;
    }
    putBlock(wrapped, kReadSubcode);
    return deliverFrame(wrapped.data(), wrapped.size(), out, outLength);
  }

  std::vector<uint8_t> frame;
  WipeOnExit wipeFrame(frame);
  uint32_t rc;
  if (which == kSModule) {
    const auto* set = dynamic_cast<const CmdSet_SModule*>(request);
    if (set == nullptr) return COS_ERR_ARGUMENTBAD;
    rc = ModuleFrame::build(crypt, *set, frame);
  } else {
    const auto* set = dynamic_cast<const CmdSet_SModuleBin*>(request);
    if (set == nullptr) return COS_ERR_ARGUMENTBAD;
    rc = ModuleFrame::buildBin(*set, frame);
  }
  if (rc != COS_OK) return rc;
  putBlock(wrapped, kWriteSubcode);
  wrapped.insert(wrapped.end(), frame.begin(), frame.end());
  return deliverFrame(wrapped.data(), wrapped.size(), out, outLength);
}

uint32_t CmdProtocal_VeltorModule::unwrapCmd(const CmdCryptParam* crypt, const ProtocalParam* params,
                                             const uint8_t* in, uint64_t inLength, CmdSet* reply) {
  (void)params;
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  const int which = findCmdSet(reply, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (in == nullptr) return COS_ERR_ARGUMENTBAD;
  const uint64_t overhead = ModuleFrame::kHeaderLength + ModuleFrame::kCrcLength;
  if (inLength <= overhead) return COS_ERR_RECEIVE_DATA_INVALID;

  if (which == kSModule) {
    auto* set = dynamic_cast<CmdSet_SModule*>(reply);
    if (set == nullptr) return COS_ERR_ARGUMENTBAD;
    // A read asks for a fixed length, normally longer than the frame.
    return ModuleFrame::parse(crypt, in, inLength, set, ModuleFrame::CrcAt::AfterBody);
  }

  // N is the big-endian body length in header bytes 6 and 7; together with the length check above,
  // this test keeps body[n] and body[n + 1], the CRC, inside the data. Example: bytes 00 05 give n
  // = 5, and the CRC is read from body[5] and body[6].
  const uint64_t n = (static_cast<uint64_t>(in[6]) << 8) | in[7];
  if (n + overhead > inLength) return COS_ERR_RECEIVE_DATA_INVALID;
  const uint8_t* body = in + ModuleFrame::kHeaderLength;
  const uint16_t got = static_cast<uint16_t>((body[n] << 8) | body[n + 1]);
  if (got != crc16_calc(body, n)) return COS_ERR_RECEIVE_DATA_INVALID;
  return reply->storeReplyData(in, inLength - ModuleFrame::kCrcLength);
}
