/*
 * CCIDFPLoaderCore: a fingerprint module's firmware loader behind a CCID interface. Transport BaseAPIEx_CCIDKey; DevAPI DevAPI_CCIDFPLoader.
 */
#ifndef COSAPI_FRONT_CCIDFPLOADERCORE_H
#define COSAPI_FRONT_CCIDFPLOADERCORE_H

#include <cstdint>

#include "CommonCore.h"

class CCIDFPLoaderCore : public CommonCore {
 public:
  explicit CCIDFPLoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
