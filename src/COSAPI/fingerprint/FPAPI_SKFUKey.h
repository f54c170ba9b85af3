/*
 * FPAPI_SKFUKey: fingerprint operations of an SKF token on the vendor-class USB link (the
 * shared behaviour: FPAPI_SKFToken).
 *
 * Each APDU goes plain in the link's wrapper, with a fresh link parameter
 * record and no session key record.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SKFUKEY_H
#define COSAPI_FINGERPRINT_FPAPI_SKFUKEY_H

#include "FPAPI_SKFToken.h"

class BaseAPIEx_WBFKey;

class FPAPI_SKFUKey : public FPAPI_SKFToken {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_SKFUKey(BaseAPIEx_WBFKey* transport);
  ~FPAPI_SKFUKey() override;

 protected:
  uint32_t transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                    std::vector<uint8_t>* data) override;

 private:
  BaseAPIEx_WBFKey* m_transport;
};

#endif
