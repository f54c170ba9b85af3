/*
 * SerialR517LoaderCore: the boot loader of the serial R517 module (the object makes its own module link besides the text link). Transport BaseAPIEx_SerialWexa; device management
 * DevAPI_SerialR517Loader; no other objects.
 */
#ifndef COSAPI_FRONT_SERIALR517LOADERCORE_H
#define COSAPI_FRONT_SERIALR517LOADERCORE_H

#include <cstdint>

#include "CommonCore.h"

class SerialR517LoaderCore : public CommonCore {
 public:
  explicit SerialR517LoaderCore(_COSAPI_COSTYPE cosType) : CommonCore(cosType) {}

  uint32_t getUserBaseAPI(BaseAPIEx** transportOut) override;
  uint32_t getDevAPI(DevAPI** out) override;
};

#endif
