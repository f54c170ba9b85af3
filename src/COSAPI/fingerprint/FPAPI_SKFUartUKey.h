/*
 * FPAPI_SKFUartUKey: fingerprint operations of an SKF token on the vendor-class USB link whose APDUs travel in module
 * frames (the shared behaviour: FPAPI_SKFToken).
 *
 * Each APDU goes as the body of a module frame in the link's wrapper, with a
 * fresh link parameter record and no session key record.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SKFUARTUKEY_H
#define COSAPI_FINGERPRINT_FPAPI_SKFUARTUKEY_H

#include "FPAPI_SKFToken.h"

class BaseAPIEx_WBFKey;

class FPAPI_SKFUartUKey : public FPAPI_SKFToken {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_SKFUartUKey(BaseAPIEx_WBFKey* transport);
  ~FPAPI_SKFUartUKey() override;

 protected:
  uint32_t transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                    std::vector<uint8_t>* data) override;

 private:
  BaseAPIEx_WBFKey* m_transport;
};

#endif
