/*
 * FPAPI_SKFKey: fingerprint operations of an SKF token on the HID key link (the
 * shared behaviour: FPAPI_SKFToken).
 *
 * Each APDU goes in a fresh ProtocalParam_HIDSKFKey ("KRVN" both ways, channel
 * D0 at position 4, 64-byte reports, extra read, no report time-out of its
 * own: the link bounds every whole exchange) without a session key record.
 * The list fills the caller's data records with the user identifier.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SKFKEY_H
#define COSAPI_FINGERPRINT_FPAPI_SKFKEY_H

#include "FPAPI_SKFToken.h"

class BaseAPIEx_HIDKey;

class FPAPI_SKFKey : public FPAPI_SKFToken {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_SKFKey(BaseAPIEx_HIDKey* transport);
  ~FPAPI_SKFKey() override;

 protected:
  bool listFillsDataRecords() const override { return true; }
  uint32_t transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                    std::vector<uint8_t>* data) override;

 private:
  BaseAPIEx_HIDKey* m_transport;
};

#endif
