/* AuthAPI_FPDiskType2: PIN handling of the type-2 fingerprint disk; AuthAPI_FPDiskBase as it is. */
#ifndef COSAPI_DEVICES_AUTHAPI_FPDISKTYPE2_H
#define COSAPI_DEVICES_AUTHAPI_FPDISKTYPE2_H

#include "AuthAPI_FPDiskBase.h"

class AuthAPI_FPDiskType2 : public AuthAPI_FPDiskBase {
 public:
  using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

#endif
