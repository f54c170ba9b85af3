/*
 * CCoreTFCore: the TF-card secure element (library types 39 and 43). Transport BaseAPIEx_CCore; DevAPI DevAPI_CCoreTF; AuthAPI AuthAPI_CCoreTF; FenwaAPI FenwaAPI_CCoreTF.
 */
#ifndef COSAPI_FRONT_CCORETFCORE_H
#define COSAPI_FRONT_CCORETFCORE_H

#include <cstdint>

#include "CommonCore.h"

class CCoreTFCore : public CommonCore {
 public:
  explicit CCoreTFCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getAuthAPI(AuthAPI** out) override;
  uint32_t getFenwaAPI(FenwaAPI** out) override;
};

#endif
