/*
 * FPAPI_SKFSerial: fingerprint operations of an SKF token behind the serial module link (the
 * shared behaviour: FPAPI_SKFToken).
 *
 * Each APDU goes through the link's general exchange (one attempt, no
 * module-command repeats) with a fresh link parameter record and the session
 * key record the transport has in force (none until a channel key is set).
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_SKFSERIAL_H
#define COSAPI_FINGERPRINT_FPAPI_SKFSERIAL_H

#include "FPAPI_SKFToken.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SKFSerial : public FPAPI_SKFToken {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_SKFSerial(BaseAPIEx_SerialFPModule* transport);
  ~FPAPI_SKFSerial() override;

 protected:
  uint32_t transmit(void* handle, const _cosDeviceContext* context, const FPTokenApdu& apdu,
                    std::vector<uint8_t>* data) override;

 private:
  BaseAPIEx_SerialFPModule* m_transport;
};

#endif
