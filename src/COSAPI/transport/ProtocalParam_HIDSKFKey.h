/*
 * ProtocalParam_HIDSKFKey: report parameters of the smart-token keys on the
 * HID key link: as ProtocalParam_HIDKey but on channel 0xD0.
 */
#ifndef COSAPI_TRANSPORT_PROTOCALPARAM_HIDSKFKEY_H
#define COSAPI_TRANSPORT_PROTOCALPARAM_HIDSKFKEY_H

#include "ProtocalParam_HIDKey.h"

class ProtocalParam_HIDSKFKey : public ProtocalParam_HIDKey {
 public:
  static constexpr uint8_t kSKFChannel = 0xD0;
  ProtocalParam_HIDSKFKey() { m_channelByte = kSKFChannel; }
};

#endif
