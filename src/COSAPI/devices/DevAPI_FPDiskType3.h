/* DevAPI_FPDiskType3: device management of the type-3 fingerprint disk, which has no identification
 * field: DevAPI_FPDiskBase with the mask 0x18018 (bit 0x80000 answers NOT_SUPPORTED, nothing sent). */
#ifndef COSAPI_DEVICES_DEVAPI_FPDISKTYPE3_H
#define COSAPI_DEVICES_DEVAPI_FPDISKTYPE3_H

#include "DevAPI_FPDiskBase.h"

class DevAPI_FPDiskType3 : public DevAPI_FPDiskBase {
 public:
  static constexpr uint32_t kType3Mask = 0x18018;
  using DevAPI_FPDiskBase::DevAPI_FPDiskBase;

 protected:
  uint32_t supportedMask() const override { return kType3Mask; }
};

#endif
