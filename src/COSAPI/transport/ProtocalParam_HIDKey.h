/*
 * ProtocalParam_HIDKey: the report parameters of one exchange on the HID key
 * link, built on the stack by the API object for each call.
 *
 * Every report is exactly m_reportSize bytes in both directions. A written
 * report starts with the write prefix; a received one must start with the read
 * prefix. With the channel flag set, the first written report carries the
 * channel byte right after the prefix, and received reports whose byte at
 * m_channelPos is not the channel byte belong to another channel and are
 * skipped. m_timeout (ms, 0 = no limit of its own) is handed to the transport
 * for every report transfer. m_extraRead: one more report is read and dropped
 * after a complete reply.
 *
 * The default constructor fills the values of the HID fingerprint modules,
 * keys and readers: "KRVN" both ways, channel byte 0xC0 at position 4,
 * timeout 0, 64-byte reports, extra read set.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_HIDKEY_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_HIDKEY_H

#include <cstdint>
#include <vector>

#include "ProtocalParam.h"

class ProtocalParam_HIDKey : public ProtocalParam {
 public:
  /* The maker's four-letter report tag. */
  static constexpr uint8_t kMakerTag[4] = {'K', 'R', 'V', 'N'};
  static constexpr uint8_t kModuleChannel = 0xC0;
  static constexpr uint64_t kModuleReportSize = 64;

  ProtocalParam_HIDKey();
  ~ProtocalParam_HIDKey() override = default;

  void setWritePrefix(const uint8_t* prefix, uint64_t length) { m_writePrefix.assign(prefix, prefix + length); }
  void setReadPrefix(const uint8_t* prefix, uint64_t length) { m_readPrefix.assign(prefix, prefix + length); }

  std::vector<uint8_t> m_writePrefix;
  std::vector<uint8_t> m_readPrefix;
  uint64_t m_channelPos = 4;
  uint8_t m_channelFlag = 1;
  uint8_t m_channelByte = kModuleChannel;
  uint64_t m_timeout = 0;
  uint64_t m_reportSize = kModuleReportSize;
  uint8_t m_extraRead = 1;
};

#endif
