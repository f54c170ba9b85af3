/* FPDiskTestCOSCore: a fingerprint disk running its test firmware: the BaseAPIEx_PloverKO transport and
 * DevAPI_FPDiskTestCOS; no other objects. */
#ifndef COSAPI_FRONT_DISKS_FPDISKTESTCOSCORE_H
#define COSAPI_FRONT_DISKS_FPDISKTESTCOSCORE_H

#include "CommonCore.h"

class FPDiskTestCOSCore : public CommonCore {
 public:
  explicit FPDiskTestCOSCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
