// The common steps of every entry function that works on a connected device.
#ifndef COSAPI_FRONT_COSAPIDISPATCH_H
#define COSAPI_FRONT_COSAPIDISPATCH_H

#include <cstdint>

#include "COSAPIContext.h"
#include "COSInstance.h"

// Null library context: "ARGUMENTBAD". No device instance, or no object of
// the kind `get` picks: "NOT_SUPPORTED". Otherwise the answer of
// call(object, device handle), unchanged.
template <class Api, class Call>
uint32_t COSAPI_Dispatch(_COSAPIContext* libraryContext, Api* (COSInstance::*get)() const, Call call) {
  if (libraryContext == nullptr) return COS_ERR_ARGUMENTBAD;
  if (libraryContext->instance == nullptr) return COS_ERR_NOT_SUPPORTED;
  Api* api = (libraryContext->instance->*get)();
  if (api == nullptr) return COS_ERR_NOT_SUPPORTED;
  return call(api, libraryContext->deviceHandle);
}

#endif  // COSAPI_FRONT_COSAPIDISPATCH_H
