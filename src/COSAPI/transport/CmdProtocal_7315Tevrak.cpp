/*
 * Builds and checks the framed requests and replies of the security element. wrapCmd places an
 * APDU or a raw stream after a 12-byte header and fills in the tag, command and length. It then
 * adds a checksum computed while the checksum field is still zero, pads the frame to a block
 * multiple and hands it to deliverFrame. unwrapCmd checks the magic, status, tag or status-word
 * room, length and checksum before storing the payload in the reply set. The checksum helpers
 * serve both directions; skip is used only on receive.
 */
#include "CmdProtocal_7315Tevrak.h"

#include <cstring>
#include <vector>

#include "CmdSet_Apdu.h"
#include "CmdSet_BinStream.h"
#include "COSCommon.h"
#include "ProtocalParam_7315Tevrak.h"

namespace {
const char* const kNames[] = {"CMDSET_UKEYEX", "CMDSET_BINSTREAM"};
constexpr int kUKeyEx = 0;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Maps the status at reply offset 6 to a library code; 0 is success and any value above 5 gives
// UNKOWN.
uint32_t statusResult(uint16_t status) {
  switch (status) {
    case 0: return COS_OK;
    case 1: return COS_ERR_COMMAND_INVALID;
    case 2: return COS_ERR_DEV_TIMEOUT;
    case 3: return COS_ERR_COMMUNICATE_FAIL;
    case 4: return COS_ERR_DEV_BUSY;
    case 5: return COS_ERR_CMD_TYPE_INVALID;
    default: return COS_ERR_UNKOWN;
  }
}
}  // namespace

// Sums in 32 bits with wraparound and then inverts; callers keep only the low 16 bits. Example:
// bytes 01 02 sum to 3, ~3 is 0xFFFFFFFC, and the low 16 bits are 0xFFFC.
uint32_t CmdProtocal_7315Tevrak::calc_checksum(const uint8_t* bytes, uint64_t length, bool skip) {
  uint32_t sum = 0;
  if (bytes != nullptr) {
    for (uint64_t i = 0; i < length; ++i) {
      if (skip && (i == 10 || i == 11)) continue;
      sum += bytes[i];
    }
  }
  return ~sum;
}

uint32_t CmdProtocal_7315Tevrak::calc_checksum(const std::vector<uint8_t>& bytes, bool skip) {
  return calc_checksum(bytes.data(), bytes.size(), skip);
}

uint32_t CmdProtocal_7315Tevrak::wrapCmd(const CmdCryptParam*, const ProtocalParam* params, const CmdSet* request,
                                         uint8_t* out, uint64_t* outLength) {
  const auto* param = dynamic_cast<const ProtocalParam_7315Tevrak*>(params);
  if (param == nullptr || request == nullptr || outLength == nullptr) {
    return COS_ERR_ARGUMENTBAD;
  }
  int which = findCmdSet(request, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) {
    return COS_ERR_CMDSET_NOT_SUPPORT;
  }
  std::vector<uint8_t> frame;
  if (which == kUKeyEx) {
    const auto* set = dynamic_cast<const CmdSet_Apdu*>(request);
    if (set == nullptr) return COS_ERR_ARGUMENTBAD;
    uint64_t length = 0;
    // The first call only sizes the APDU. The frame is then allocated at header plus that size,
    // and the second call writes directly behind the header with that length as capacity.
    uint32_t code = set->serialize(nullptr, &length);
    if (code != COS_OK) return code;
    if (length > kMaxPayload) return COS_ERR_BUFFER_TOO_SMALL;
    // assign zero-fills the frame, so bytes 10 and 11 are zero when the checksum is summed below
    // without skip.
    frame.assign(kHeaderLength + length, 0);
    code = set->serialize(frame.data() + kHeaderLength, &length);
    if (code != COS_OK) return code;
  } else {
    const auto* set = dynamic_cast<const CmdSet_BinStream*>(request);
    if (set == nullptr || (set->m_dataLen != 0 && set->m_data == nullptr)) return COS_ERR_ARGUMENTBAD;
    if (set->m_dataLen > kMaxPayload) return COS_ERR_BUFFER_TOO_SMALL;
    frame.assign(kHeaderLength + set->m_dataLen, 0);
    if (set->m_dataLen != 0) std::memcpy(frame.data() + kHeaderLength, set->m_data, set->m_dataLen);
  }
  uint64_t payload = frame.size() - kHeaderLength;
  std::memcpy(frame.data(), ProtocalParam_7315Tevrak::m_magic_number_send, 4);
  frame[4] = static_cast<uint8_t>(param->m_tag >> 8);
  frame[5] = static_cast<uint8_t>(param->m_tag);
  // The command word goes low byte first, unlike the other header fields: 0x0470 is written as 70
  // 04.
  frame[6] = static_cast<uint8_t>(param->m_command);
  frame[7] = static_cast<uint8_t>(param->m_command >> 8);
  frame[8] = static_cast<uint8_t>(payload >> 8);
  frame[9] = static_cast<uint8_t>(payload);
  uint32_t checksum = calc_checksum(frame, false);
  frame[10] = static_cast<uint8_t>(checksum >> 8);
  frame[11] = static_cast<uint8_t>(checksum);
  // Rounds up to a multiple of kBlockSize: a 12-byte header plus 100 payload bytes becomes 8192
  // bytes, and 12 plus 8181 becomes 16384. Padding is added after the checksum, so it is never
  // summed.
  uint64_t padded = (frame.size() + kBlockSize - 1) / kBlockSize * kBlockSize;
  frame.resize(padded, 0);
  return deliverFrame(frame.data(), frame.size(), out, outLength);
}

uint32_t CmdProtocal_7315Tevrak::unwrapCmd(const CmdCryptParam*, const ProtocalParam* params, const uint8_t* in,
                                           uint64_t inLength, CmdSet* reply) {
  const auto* param = dynamic_cast<const ProtocalParam_7315Tevrak*>(params);
  if (in == nullptr || param == nullptr) return COS_ERR_ARGUMENTBAD;
  // At least 12 bytes are required so that every header offset up to 11 read below lies inside the
  // input.
  if (inLength <= 11) return COS_ERR_RECEIVE_DATA_INVALID;
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  int which = findCmdSet(reply, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (std::memcmp(in, ProtocalParam_7315Tevrak::m_magic_number_recv, 4) != 0) return COS_ERR_RECEIVE_DATA_INVALID;
  uint32_t code = statusResult(be16(in + 6));
  if (code != COS_OK) return code;
  uint64_t payload = be16(in + 8);
  if (which == kUKeyEx) {
    if (payload < 2) return COS_ERR_RECEIVE_DATA_INVALID;
  } else if (be16(in + 4) != param->m_tag) {
    return COS_ERR_RECEIVE_DATA_INVALID;
  }
  // A frame shorter than the header plus the announced payload is refused before the checksum
  // reads that range.
  if (inLength < kHeaderLength + payload) return COS_ERR_RECEIVE_DATA_INVALID;
  uint16_t checksum = static_cast<uint16_t>(calc_checksum(in, kHeaderLength + payload, true));
  if (checksum != be16(in + 10)) return COS_ERR_DEV_CHECKDATA_FAIL;
  const uint8_t* data = in + kHeaderLength;
  if (which == kUKeyEx) {
    auto* set = dynamic_cast<CmdSet_Apdu*>(reply);
    if (set == nullptr) return COS_ERR_ARGUMENTBAD;
    // The status word comes from the last two payload bytes and is stored before the data. It is
    // therefore set even when storeReplyData refuses the data.
    set->m_status = be16(data + payload - 2);
    return set->storeReplyData(data, payload - 2);
  }
  return reply->storeReplyData(data, payload);
}
