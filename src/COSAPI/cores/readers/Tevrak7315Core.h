/*
 * Tevrak7315Core: the radio device's security element. Transport BaseAPIEx_7315Tevrak; DevAPI DevAPI_7315Tevrak;
 * TestAPI TestAPI_7315Tevrak; smart token SKFAPI_7315Tevrak.
 */
#ifndef COSAPI_FRONT_TEVRAK7315CORE_H
#define COSAPI_FRONT_TEVRAK7315CORE_H

#include <cstdint>

#include "CommonCore.h"

class Tevrak7315Core : public CommonCore {
 public:
  explicit Tevrak7315Core(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getTestAPI(TestAPI** out) override;
  /* SKFAPI_7315Tevrak on the Core's transport. */
  uint32_t getSKFAPI(SKFAPI** out) override;
};

#endif
