/*
 * ProtocalParam_HIDEWallet: the report parameters of one exchange on the HID
 * e-wallet link, built on the stack by the API object for each call.
 *
 * Every report is exactly m_reportSize bytes. A written report starts with
 * the write prefix, a received one must start with the read prefix; the first
 * report both ways carries a channel byte after the prefix and a 2-byte
 * length. m_statusPos: the index in a received first report of the device's
 * status byte (0xBF: the device refuses the command's channel). m_timeout
 * (ms, 0 = no limit of its own) is handed to the transport for every report
 * transfer. m_extraRead: one more report is read and dropped after a complete
 * reply.
 *
 * The default constructor fills the e-wallet's values: "KRVN" both ways,
 * status position 4, timeout 0, 64-byte reports, extra read set.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_HIDEWALLET_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_HIDEWALLET_H

#include <cstdint>
#include <vector>

#include "ProtocalParam.h"

class ProtocalParam_HIDEWallet : public ProtocalParam {
 public:
  static constexpr uint8_t kMakerTag[4] = {'K', 'R', 'V', 'N'};

  ProtocalParam_HIDEWallet()
      : m_writePrefix(kMakerTag, kMakerTag + sizeof kMakerTag), m_readPrefix(kMakerTag, kMakerTag + sizeof kMakerTag) {}
  ~ProtocalParam_HIDEWallet() override = default;

  std::vector<uint8_t> m_writePrefix;
  std::vector<uint8_t> m_readPrefix;
  uint64_t m_statusPos = 4;
  uint64_t m_timeout = 0;
  uint64_t m_reportSize = 64;
  uint8_t m_extraRead = 1;
};

#endif
