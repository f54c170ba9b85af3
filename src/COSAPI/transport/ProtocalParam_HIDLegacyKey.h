/*
 * ProtocalParam_HIDLegacyKey: report parameters of the older HID keys: write
 * prefix F1, read prefix F2, no channel byte, 255-byte reports, extra read.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_HIDLEGACYKEY_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_HIDLEGACYKEY_H

#include "ProtocalParam_HIDKey.h"

class ProtocalParam_HIDLegacyKey : public ProtocalParam_HIDKey {
 public:
  static constexpr uint8_t kWritePrefix = 0xF1;
  static constexpr uint8_t kReadPrefix = 0xF2;
  static constexpr uint64_t kReportSize = 255;

  ProtocalParam_HIDLegacyKey() {
    m_writePrefix.assign(1, kWritePrefix);
    m_readPrefix.assign(1, kReadPrefix);
    m_channelPos = 0;
    m_channelFlag = 0;
    m_channelByte = 0;
    m_reportSize = kReportSize;
  }
};

#endif
