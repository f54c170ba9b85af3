/* AuthAPI_FPDiskType1: PIN handling of the type-1 fingerprint disk; AuthAPI_FPDiskBase as it is. */
#ifndef COSAPI_DEVICES_AUTHAPI_FPDISKTYPE1_H
#define COSAPI_DEVICES_AUTHAPI_FPDISKTYPE1_H

#include "AuthAPI_FPDiskBase.h"

class AuthAPI_FPDiskType1 : public AuthAPI_FPDiskBase {
 public:
  using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

#endif
