/*
 * CCIDCommonCore: a generic CCID reader or key. Transport BaseAPIEx_CCIDKey; DevAPI DevAPI_CCIDCommon; ReaderAPI ReaderAPI_CCIDCommon.
 */
#ifndef COSAPI_FRONT_CCIDCOMMONCORE_H
#define COSAPI_FRONT_CCIDCOMMONCORE_H

#include <cstdint>

#include "CommonCore.h"

class CCIDCommonCore : public CommonCore {
 public:
  explicit CCIDCommonCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getReaderAPI(ReaderAPI** out) override;
};

#endif
