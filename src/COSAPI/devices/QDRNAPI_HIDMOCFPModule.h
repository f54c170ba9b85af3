/*
 * QDRNAPI_HIDMOCFPModule: the FIDO-authenticator data of a match-on-card
 * module on HID reports (QDRNAPI_FPModuleBase over FPModuleLink_HIDKey:
 * "KRVN" both ways, channel byte C0 at position 4, 64-byte reports, the extra
 * read, the link's own report time-out).
 */
#ifndef COSAPI_DEVICES_QDRNAPI_HIDMOCFPMODULE_H
#define COSAPI_DEVICES_QDRNAPI_HIDMOCFPMODULE_H

#include "QDRNAPI_FPModuleBase.h"

class BaseAPIEx_HIDKey;

class QDRNAPI_HIDMOCFPModule : public QDRNAPI_FPModuleBase {
 public:
  /* The transport is kept, never owned. */
  explicit QDRNAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* transport);
  ~QDRNAPI_HIDMOCFPModule() override;
};

#endif
