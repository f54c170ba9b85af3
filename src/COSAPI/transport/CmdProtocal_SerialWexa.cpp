/*
 * Turns Wexa command sets into one ASCII line and parses the answer line back. Text commands go
 * between 'U' and a line feed as they are, and binary commands as uppercase hex. Every answer is
 * hex: its last two bytes become the set's m_status and the rest is stored as reply data. One
 * parse serves both set names; only the cast that receives the status differs.
 */
#include "CmdProtocal_SerialWexa.h"

#include <vector>

#include "CmdSet_WexaBinCmd.h"
#include "CmdSet_WexaTextCmd.h"
#include "COSCommon.h"

namespace {
const char* const kNames[] = {"CMDSET_WEXATEXTCMD", "CMDSET_WEXABINCMD"};
// Index of the text name in kNames; any other non-negative index is the binary set.
constexpr int kText = 0;
constexpr uint8_t kLineStart = 'U';
constexpr uint8_t kLineEnd = '\n';
// 'U', four hex digits and a line feed make the smallest line that can hold a two-byte status
// word.
constexpr uint64_t kShortestLine = 6;

// Value of one hex digit of either case, or -1, which unwrapCmd treats as a malformed line.
int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

uint32_t CmdProtocal_SerialWexa::wrapCmd(const CmdCryptParam*, const ProtocalParam*, const CmdSet* request,
                                         uint8_t* out, uint64_t* outLength) {
  if (request == nullptr) return COS_ERR_ARGUMENTBAD;
  int which = findCmdSet(request, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  if (which == kText) {
    const auto* set = dynamic_cast<const CmdSet_WexaTextCmd*>(request);
    if (set == nullptr) return COS_ERR_ARGUMENTBAD;
    data = set->m_data;
    length = set->m_dataLen;
  } else {
    const auto* set = dynamic_cast<const CmdSet_WexaBinCmd*>(request);
    if (set == nullptr) return COS_ERR_ARGUMENTBAD;
    data = set->m_data;
    length = set->m_dataLen;
    if (length == 0) return COS_ERR_ARGUMENTBAD;
  }
  if (data == nullptr || outLength == nullptr) return COS_ERR_ARGUMENTBAD;
  // Compares the raw command length with the reply buffer size; for a binary command the line is
  // longer, e.g. 10 bytes become a 22-byte line.
  if (length > CmdSet::kReplyBufferSize) return COS_ERR_BUFFER_TOO_SMALL;

  std::vector<uint8_t> line;
  line.reserve(2 + (which == kText ? length : 2 * length));
  line.push_back(kLineStart);
  if (which == kText) {
    line.insert(line.end(), data, data + length);
  } else {
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint64_t i = 0; i < length; ++i) {
      // High nibble first: byte 0x0A becomes '0' then 'A', so bytes 0A FF give the line U0AFF
      // followed by a line feed.
      line.push_back(static_cast<uint8_t>(kDigits[data[i] >> 4]));
      line.push_back(static_cast<uint8_t>(kDigits[data[i] & 0x0F]));
    }
  }
  line.push_back(kLineEnd);
  return deliverFrame(line.data(), line.size(), out, outLength);
}

uint32_t CmdProtocal_SerialWexa::unwrapCmd(const CmdCryptParam*, const ProtocalParam*, const uint8_t* in,
                                           uint64_t inLength, CmdSet* reply) {
  if (reply == nullptr) return COS_ERR_ARGUMENTBAD;
  int which = findCmdSet(reply, kNames, sizeof kNames / sizeof kNames[0]);
  if (which < 0) return COS_ERR_CMDSET_NOT_SUPPORT;
  if (in == nullptr || inLength < kShortestLine || in[0] != kLineStart || in[inLength - 1] != kLineEnd) {
    return COS_ERR_ARGUMENTBAD;
  }
  const uint8_t* text = in + 1;
  uint64_t textLength = 0;
  while (textLength < inLength - 2 && text[textLength] != 0) ++textLength;
  if (textLength == 0 || textLength % 2 != 0) return COS_ERR_ARGUMENTBAD;

  std::vector<uint8_t> decoded(textLength / 2);
  for (uint64_t i = 0; i < decoded.size(); ++i) {
    int hi = hexValue(text[2 * i]);
    int lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return COS_ERR_ARGUMENTBAD;
    decoded[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (decoded.size() < 2) return COS_ERR_ARGUMENTBAD;
  uint64_t dataLength = decoded.size() - 2;
  // Example: the line U019000 plus a line feed decodes to 01 90 00, which gives status 0x9000 and
  // one data byte, 01.
  auto status = static_cast<uint16_t>(decoded[dataLength] << 8 | decoded[dataLength + 1]);
  if (which == kText) {
    auto* set = dynamic_cast<CmdSet_WexaTextCmd*>(reply);
    if (set == nullptr) return COS_ERR_ARGUMENTBAD;
    set->m_status = status;
  } else {
    auto* set = dynamic_cast<CmdSet_WexaBinCmd*>(reply);
    if (set == nullptr) return COS_ERR_ARGUMENTBAD;
    set->m_status = status;
  }
  return reply->storeReplyData(decoded.data(), dataLength);
}
