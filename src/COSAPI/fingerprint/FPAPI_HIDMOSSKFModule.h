/*
 * FPAPI_HIDMOSSKFModule: a smart-token key with an image-only sensor on the
 * HID key link. It offers only the abort: APDU 80 F4 00 00 (case 2,
 * extended, Le 0) on the smart-token channel (ProtocalParam_HIDSKFKey:
 * "KRVN" both ways, channel byte D0, 64-byte reports, report time-out 0,
 * extra read), with the session key in force; the status word is mapped by
 * RecvParser_SKF (9000 gives 0). The exchange is bounded by the link's
 * whole-exchange deadline. Every other operation answers NOT_SUPPORTED
 * without touching the device.
 */
#ifndef COSAPI_FINGERPRINT_FPAPI_HIDMOSSKFMODULE_H
#define COSAPI_FINGERPRINT_FPAPI_HIDMOSSKFMODULE_H

#include <cstdint>
#include <memory>

#include "FPAPI.h"
#include "RecvParser_SModule.h"

class BaseAPIEx_HIDKey;

class FPAPI_HIDMOSSKFModule : public FPAPI {
 public:
  /* The transport is kept, never owned. */
  explicit FPAPI_HIDMOSSKFModule(BaseAPIEx_HIDKey* transport);
  ~FPAPI_HIDMOSSKFModule() override;

  uint32_t abortFP(void* handle, const void* context) override;

  /* The transport (not owned). */
  BaseAPIEx_HIDKey* link() const { return m_transport; }

 private:
  BaseAPIEx_HIDKey* m_transport;
  /* The opened token: only its presence is tested. */
  std::unique_ptr<RecvParser_SModule> m_parser;
};

#endif
