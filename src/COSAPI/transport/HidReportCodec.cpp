/*
 * Builds and parses the HID report layout. split cuts one message into a first report that carries
 * the 2-byte total and following reports that carry a counter. parseFirst and parseNext return
 * pointers into the caller's report rather than copies, and isForeign filters out reports from
 * other channels. split runs checkParams itself, but the parsers do not call it.
 */
#include "HidReportCodec.h"

#include <algorithm>
#include <cstring>

#include "COSCommon.h"
#include "ProtocalParam_HIDKey.h"

namespace {
// A prefix longer than the received length fails before memcmp, so no byte past length is
// compared.
bool startsWith(const uint8_t* report, uint64_t length, const std::vector<uint8_t>& prefix) {
  return length >= prefix.size() && std::memcmp(report, prefix.data(), prefix.size()) == 0;
}
}  // namespace

uint32_t HidReportCodec::checkParams(const ProtocalParam_HIDKey& p) {
  if (p.m_writePrefix.empty() || p.m_readPrefix.empty()) return COS_ERR_ARGUMENTBAD;
  // c counts the channel byte in the read header.
  uint64_t c = p.m_channelFlag ? 1 : 0;
  // Writes need room after prefix + 3 header bytes, reads after prefix + c + 2.
  if (p.m_reportSize <= p.m_writePrefix.size() + 3) return COS_ERR_ARGUMENTBAD;
  if (p.m_reportSize <= p.m_readPrefix.size() + c + 2) return COS_ERR_ARGUMENTBAD;
  return COS_OK;
}

uint32_t HidReportCodec::split(const ProtocalParam_HIDKey& p, const uint8_t* bytes, uint64_t length,
                               std::vector<std::vector<uint8_t>>& reports) {
  reports.clear();
  // An empty command is one report whose total length is 0.
  if (checkParams(p) != COS_OK || !bytes || length > kMaxMessageLength) return COS_ERR_ARGUMENTBAD;
  const uint64_t size = p.m_reportSize;
  const uint64_t prefix = p.m_writePrefix.size();

  std::vector<uint8_t> first(size, 0);
  uint64_t at = 0;
  std::copy(p.m_writePrefix.begin(), p.m_writePrefix.end(), first.begin());
  at = prefix;
  if (p.m_channelFlag) first[at++] = p.m_channelByte;
  first[at++] = static_cast<uint8_t>(length >> 8);
  first[at++] = static_cast<uint8_t>(length & 0xFF);
  // Example: report size 64, prefix 1, 100 bytes. The first report takes min(100, 60) = 60 bytes,
  // and one following report with counter 00 takes the remaining 40 of its 62-byte room.
  uint64_t n = std::min(length, size - prefix - 3);
  std::memcpy(first.data() + at, bytes, n);
  reports.push_back(std::move(first));

  uint64_t sent = n;
  // uint8_t wraps from 255 back to 0, which happens only when a message needs more than 257
  // reports.
  uint8_t counter = 0;
  while (sent < length) {
    std::vector<uint8_t> next(size, 0);
    std::copy(p.m_writePrefix.begin(), p.m_writePrefix.end(), next.begin());
    next[prefix] = counter++;
    uint64_t k = std::min(length - sent, size - prefix - 1);
    std::memcpy(next.data() + prefix + 1, bytes + sent, k);
    sent += k;
    reports.push_back(std::move(next));
  }
  return COS_OK;
}

bool HidReportCodec::isForeign(const ProtocalParam_HIDKey& p, const uint8_t* report, uint64_t length) {
  if (!report || length == 0) return true;
  // Without the channel flag, every non-empty report belongs to the reply.
  if (!p.m_channelFlag) return false;
  // The position is checked against length first, so no byte past the received report is read.
  return p.m_channelPos >= length || report[p.m_channelPos] != p.m_channelByte;
}

uint32_t HidReportCodec::parseFirst(const ProtocalParam_HIDKey& p, const uint8_t* report, uint64_t length,
                                    uint64_t* total, const uint8_t** payload, uint64_t* payloadLength) {
  if (!total || !payload || !payloadLength) return COS_ERR_ARGUMENTBAD;
  if (!report || !startsWith(report, length, p.m_readPrefix)) return COS_ERR_RECEIVE_DATA_INVALID;
  uint64_t at = p.m_readPrefix.size() + (p.m_channelFlag ? 1 : 0);
  if (length < at + 2) return COS_ERR_RECEIVE_DATA_INVALID;
  *total = (static_cast<uint64_t>(report[at]) << 8) | report[at + 1];
  at += 2;
  // Stops at the report size even if more bytes arrived, and payloadLength is capped at total, so
  // the zero padding of a short reply is not taken.
  uint64_t room = std::min(p.m_reportSize, length) - at;
  *payload = report + at;
  *payloadLength = std::min(*total, room);
  return COS_OK;
}

uint32_t HidReportCodec::parseNext(const ProtocalParam_HIDKey& p, const uint8_t* report, uint64_t length,
                                   const uint8_t** payload, uint64_t* payloadLength) {
  if (!payload || !payloadLength) return COS_ERR_ARGUMENTBAD;
  if (!report || !startsWith(report, length, p.m_readPrefix)) return COS_ERR_RECEIVE_DATA_INVALID;
  // Skips the prefix and one byte whose value is not checked.
  uint64_t at = p.m_readPrefix.size() + 1;
  uint64_t end = std::min(p.m_reportSize, length);
  if (end <= at) return COS_ERR_RECEIVE_DATA_INVALID;
  *payload = report + at;
  *payloadLength = end - at;
  return COS_OK;
}
