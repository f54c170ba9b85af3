/*
 * CCoreBlockDiskCore: the TF-card block store (library type 44). Transport BaseAPIEx_CCoreCryptStore; DevAPI DevAPI_CCoreBlockDisk; DiskAPI DiskAPI_CCoreBlockDisk.
 */
#ifndef COSAPI_FRONT_CCOREBLOCKDISKCORE_H
#define COSAPI_FRONT_CCOREBLOCKDISKCORE_H

#include <cstdint>

#include "CommonCore.h"

class CCoreBlockDiskCore : public CommonCore {
 public:
  explicit CCoreBlockDiskCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getDiskAPI(DiskAPI** out) override;
};

#endif
