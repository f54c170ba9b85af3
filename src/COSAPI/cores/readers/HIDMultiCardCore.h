/*
 * HIDMultiCardCore: the USB multi-card reader. Transport BaseAPIEx_HIDKey; DevAPI DevAPI_HIDMultiCard; ReaderAPI ReaderAPI_HIDMultiCard.
 */
#ifndef COSAPI_FRONT_HIDMULTICARDCORE_H
#define COSAPI_FRONT_HIDMULTICARDCORE_H

#include <cstdint>

#include "CommonCore.h"

class HIDMultiCardCore : public CommonCore {
 public:
  explicit HIDMultiCardCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
  uint32_t getReaderAPI(ReaderAPI** out) override;
};

#endif
